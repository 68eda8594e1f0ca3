#include "products/ContentPath.h"

namespace
{
bool hasControlCharacter (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        auto c = *p;

        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0))
            return true;
    }

    return false;
}

bool isSeparator (juce::juce_wchar c) noexcept { return c == '/' || c == '\\'; }

bool looksLikeDriveLetter (const juce::String& segment)
{
    return segment.length() >= 2 && segment[1] == ':' && juce::CharacterFunctions::isLetter (segment[0]);
}
} // namespace

//==============================================================================
juce::String ContentPath::getToken (const juce::String& name)
{
    if (! name.startsWithChar ('$'))
        return {};

    auto end = name.indexOfChar (1, '$');

    if (end < 0)
        return {};

    return name.substring (0, end + 1);
}

bool ContentPath::isSafeSegment (const juce::String& text)
{
    return text.isNotEmpty()
           && text != "." && text != ".."
           && ! text.containsAnyOf ("/\\$")
           && ! text.startsWithChar ('~')
           && ! hasControlCharacter (text)
           && (int) text.getNumBytesAsUTF8() <= maximumSegmentBytes;
}

juce::File ContentPath::join (const juce::File& folder, const juce::String& relativePath, juce::String& error)
{
    error.clear();

    if (folder == juce::File() || ! juce::File::isAbsolutePath (folder.getFullPathName()))
    {
        error = "no folder";
        return {};
    }

    if (relativePath.length() > maximumNameLength)
    {
        error = "name too long";
        return {};
    }

    if (hasControlCharacter (relativePath))
    {
        error = "control character in name";
        return {};
    }

    if (relativePath.isNotEmpty() && ! isSeparator (relativePath[0]))
    {
        error = "no separator after the placeholder";
        return {};
    }

    if (relativePath.length() > 1 && isSeparator (relativePath[1]))
    {
        error = "absolute path after the placeholder";
        return {};
    }

    auto path = folder.getFullPathName();
    bool first = true;

    for (auto& segment : juce::StringArray::fromTokens (relativePath.replaceCharacter ('\\', '/'), "/", {}))
    {
        if (segment.isEmpty() || segment == ".")
            continue;

        if (segment == "..")
        {
            error = "\"..\" in name";
            return {};
        }

        if (first && (segment.startsWithChar ('~') || looksLikeDriveLetter (segment)))
        {
            error = "name would leave its folder";
            return {};
        }

        if ((int) segment.getNumBytesAsUTF8() > maximumSegmentBytes)
        {
            error = "name too long";
            return {};
        }

        first = false;
        path << (path.endsWithChar ('/') ? "" : "/") << segment;
    }

    juce::File result (path);

    if (result != folder && ! result.isAChildOf (folder))
    {
        error = "name would leave its folder";
        return {};
    }

    return result;
}

juce::File ContentPath::resolve (const juce::String& name, const FolderMap& folders, juce::String& error)
{
    error.clear();

    if (name.length() > maximumNameLength)
    {
        error = "name too long";
        return {};
    }

    auto token = getToken (name);

    if (token.isEmpty())
    {
        error = "no placeholder";
        return {};
    }

    for (auto& [knownToken, folder] : folders)
    {
        if (! knownToken.equalsIgnoreCase (token))
            continue;

        if (folder.isEmpty() || ! juce::File::isAbsolutePath (folder) || folder.startsWithChar ('~'))
        {
            error = "placeholder without a folder";
            return {};
        }

        return join (juce::File (folder), name.substring (token.length()), error);
    }

    error = "unknown placeholder " + token;
    return {};
}
