/*
 * Renames a settings or state file that is too large, empty or not acceptable JSON to a
 * timestamped sibling, so that the caller starts from defaults. It then deletes all but the newest
 * copiesKept such siblings. keepAsideIfDamaged does the checks and the move, and findKeptCopies
 * lists the siblings in file-name order.
 */
#include "app/DamagedFiles.h"

#include "services/Logging.h"
#include "services/SafeJson.h"

juce::File DamagedFiles::keepAsideIfDamaged (const juce::File& file)
{
    // Missing files and symbolic links are left alone and reported as nothing moved.
    if (! file.existsAsFile() || file.isSymbolicLink())
        return {};

    juce::String reason;

    if (file.getSize() > largestReadableFile)
    {
        reason = "too large";
    }
    else if (file.getSize() == 0)
    {
        reason = "empty";
    }
    else
    {
        juce::MemoryBlock bytes;

        if (! file.loadFileAsData (bytes))
            return {}; // unreadable for another reason (rights): the reader says so itself

        if (bytes.isEmpty() || ! Orvo::SafeJson::isAcceptable (bytes.toString().toStdString(), true))
            reason = "not a readable JSON document";
    }

    if (reason.isEmpty())
        return {};

    auto stamp = juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    auto target = file.getSiblingFile (file.getFileNameWithoutExtension() + ".damaged-" + stamp + file.getFileExtension());
    // Two moves in the same second would produce the same name, so the next free sibling name is
    // taken.
    target = target.getNonexistentSibling (false);

    if (! file.moveFileTo (target))
    {
        Orvo::log ("Damaged file could not be put aside: " + file.getFullPathName(), Orvo::logError);
        return {};
    }

    Orvo::log ("Damaged file (" + reason + ") put aside as " + target.getFullPathName() + "; starting with defaults", Orvo::logWarning);

    auto copies = findKeptCopies (file);

    // The copies come oldest first, so with five copies and copiesKept at 3, indices 0 and 1 are
    // deleted.
    for (int i = 0; i < copies.size() - copiesKept; ++i)
        copies.getReference (i).deleteFile();

    return target;
}

juce::Array<juce::File> DamagedFiles::findKeptCopies (const juce::File& file)
{
    auto pattern = file.getFileNameWithoutExtension() + ".damaged-*" + file.getFileExtension();
    auto copies = file.getParentDirectory().findChildFiles (juce::File::findFiles, false, pattern, juce::File::FollowSymlinks::no);

    std::sort (copies.begin(), copies.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFileName() < b.getFileName(); });
    return copies;
}
