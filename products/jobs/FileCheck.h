#pragma once

#include "products/ContentPath.h"
#include "products/Instance.h"

#include <functional>
#include <set>
#include <vector>

namespace product
{

//==============================================================================
/**
    The check of a product's files on disk against a file list: sizes and
    modification times (quick), or the contents' CRC-32C (full). It marks each
    file of the list valid or not, removes files left over from earlier versions
    from the product's main folder (not for products in development) and the
    downloads that were killed half-written, and reports progress.

    Every name goes through ServerPath once, against the one copy of the
    placeholder folders that the check was made with.

    Threads: made and run on any thread (the jobs run it on the general and
    download pools); one check runs on one record at a time, by the job that
    holds it. The progress callback is called on the checking thread.
*/
class FileCheck
{
public:
    /** The totals of a check. */
    struct Result
    {
        juce::int64 bytesValid = 0;
        juce::int32 filesValid = 0;
        juce::int32 filesBroken = 0;
    };

    /** folders: the placeholder map to resolve names with; vst2Folder: where plug-in
        installers put their VST2 binaries; onProgress: told the product's id when
        the record's check progress moved enough to be shown (may be empty).
    */
    FileCheck (ContentPath::FolderMap folders, juce::String vst2Folder, std::function<void (juce::int32)> onProgress);

    /** Checks the list's files (readContents: the contents too). With silent, the
        record's check progress is neither reported nor paced. The abort check, asked
        before each file, may be empty.
    */
    Result run (Instance& record, const FileList& list, bool readContents, bool silent, const std::function<bool()>& abortCheck) const;

private:
    void removeStaleFiles (const Instance& record, const FileList& list, const std::vector<juce::File>& paths) const;
    std::set<juce::String> removeUnusedPartFiles (const FileList& list, const std::vector<juce::File>& paths) const;

    const ContentPath::FolderMap folders;
    const juce::String vst2Folder;
    const std::function<void (juce::int32)> onProgress;

    JUCE_DECLARE_NON_COPYABLE (FileCheck)
};

} // namespace product
