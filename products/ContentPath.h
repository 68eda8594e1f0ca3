#pragma once

#include <juce_core/juce_core.h>

#include <map>

/**
    Turns a file name that came from the server ("$tarsel$/Presets/Init.fxp")
    into a file inside the folder of its placeholder token, or refuses it.

    The name must begin with a known token. What follows the token is split at
    "/" and "\" and joined to the token's folder literally, one segment at a
    time, so nothing the framework would interpret ("~", "..") can move the
    result elsewhere. A name is refused when:
      - it does not begin with a token, or the token is not in the map, or its
        folder is empty or not an absolute path;
      - something other than a separator follows the token directly (that
        would name a sibling of the folder), or the rest is itself an absolute
        path (a second leading separator, a drive letter);
      - a segment is "..", or the first segment begins with "~";
      - it holds a control character, or a segment or the whole name is
        longer than a file system allows.

    Empty and "." segments are skipped. Tokens are matched ignoring case.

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

    /** The file the name stands for, or an empty File with a reason in error. */
    static juce::File resolve (const juce::String& name, const FolderMap& folders, juce::String& error);

    /** The same, for names whose token is already known to be safe to look up elsewhere:
        joins a "/"-separated relative path to a folder with the same rules.
    */
    static juce::File join (const juce::File& folder, const juce::String& relativePath, juce::String& error);

    /** True when the text can be one path segment: not empty, not "." or "..", no
        separator, no "$", no control character, not beginning with "~", short enough.
    */
    static bool isSafeSegment (const juce::String& text);

    /** The token a name begins with ("$tarsel$"), or empty text when it begins with none. */
    static juce::String getToken (const juce::String& name);

private:
    ContentPath() = delete;
};
