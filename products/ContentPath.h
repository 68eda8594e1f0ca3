#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <string>

/**
    The one check of names that come from the server or the catalogue: file
    names with a placeholder token ("$tarsel$/Presets/Init.fxp") and plain
    names that become a single file or folder name (a family's folder, a cached
    picture, a plug-in binary, a session file). Nothing else in the program
    writes out its own rules for such names.

    A name with a token resolves into a file strictly inside the folder of its
    token, or is refused. What follows the token is split at "/" and "\" and
    joined to the token's folder literally, one segment at a time, so nothing
    the framework would interpret ("~", "..") can move the result elsewhere. A
    name is refused when:
      - it does not begin with a token, or the token is not in the map, or its
        folder is empty or not an absolute path;
      - something other than a separator follows the token directly (that
        would name a sibling of the folder), or the rest is itself an absolute
        path (a second leading separator, a drive letter);
      - nothing but separators and "." follows the token: that would be the
        token's folder itself, not something in it;
      - a segment is "..", even one that would come back into the folder (a
        link on the way could make "a/.." lead anywhere), or the first segment
        begins with "~";
      - it holds a control character, or a segment or the whole name is
        longer than a file system allows;
      - its last segment has the form of a download in progress (PartFile).

    Empty and "." segments are skipped. Tokens are matched ignoring case.

    This decides by the name alone; whether the file is one of the
    application's own is decided by OwnFiles, which the product manager asks
    as well.

    Any thread may call these functions; they do not touch the file system.
*/
class ContentPath
{
public:
    /** Placeholder token ("$tarsel$") to folder path. */
    using FolderMap = std::map<juce::String, juce::String>;

    /** Longest accepted name, and longest accepted segment in UTF-8 bytes. */
    static constexpr int maximumNameLength = 4096;
    static constexpr int maximumSegmentBytes = 255;

    //==============================================================================
    /** The file the name stands for, or an empty File with a reason in error. */
    static juce::File resolve (const juce::String& name, const FolderMap& folders, juce::String& error);

    /** Whether a name with its token would resolve inside the token's folder,
        wherever that folder is; the reason in error when it would not.
    */
    static bool checkName (const juce::String& name, juce::String& error);

    /** checkName for a name as the server's bytes give it (UTF-8): a NUL, which would
        cut the name short in every later use of it, and bytes that are not UTF-8 are
        refused as well.
    */
    static bool checkNameBytes (const std::string& utf8Name, juce::String& error);

    /** Joins a "/"-separated relative path (what follows a token, beginning with a
        separator) to a folder with the rules above: the result lies strictly inside
        the folder.
    */
    static juce::File join (const juce::File& folder, const juce::String& relativePath, juce::String& error);

    //==============================================================================
    /** True when the text can stand alone as one file or folder name: not empty, not
        ".", no "..", no separator, no "$", no ":" (a drive or a stream on the maker's
        other platform), no control character, not beginning with "~" (which the
        framework reads as a home folder), short enough.
    */
    static bool isSafeSegment (const juce::String& text);

    /** isSafeSegment for a name as raw UTF-8 bytes: a NUL or bytes that are not UTF-8
        are refused too.
    */
    static bool isSafeSegmentBytes (const std::string& utf8Text);

    /** The token a name begins with ("$tarsel$"), or empty text when it begins with none. */
    static juce::String getToken (const juce::String& name);

    /** Joins a relative path found on disk (a name listed in a folder) to a folder
        as it stands: unlike File::getChildFile, a leading "~" names no home folder.
        The name is not checked; names from the server go through resolve.
    */
    static juce::File joinLiterally (const juce::File& folder, const juce::String& relativePath);

private:
    ContentPath() = delete;
};
