/*
 * Checks names that come from outside and turns a tokened name into a file inside the folder its
 * token maps to. resolve and checkName both take the token found by getToken off the front and
 * hand the rest to join, which holds the segment rules. checkName differs only in joining to a
 * fixed absolute folder, so its verdict depends on the name alone. The Bytes variants refuse NUL
 * and invalid UTF-8 before converting and delegating. joinLiterally is the unchecked join for
 * names already listed on disk.
 */
#include "products/ContentPath.h"
#include "platform/PartFile.h"

namespace
{
// C0 controls, DEL and the C1 range 0x80 to 0x9f all count; a tab (0x09) or U+0085 returns true.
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

// Only the first two characters are looked at: "C:" and "c:foo" match, "1:" does not, since the
// first must be a letter.
bool looksLikeDriveLetter (const juce::String& segment)
{
    return segment.length() >= 2 && segment[1] == ':' && juce::CharacterFunctions::isLetter (segment[0]);
}
} // namespace

//==============================================================================
juce::String ContentPath::getToken (const juce::String& name)
{
    // The token runs from the leading "$" to the next "$", both included: "$x$/a" gives "$x$",
    // "$$/a" gives "$$", while "$abc" or "a$b$" give empty text.
    if (! name.startsWithChar ('$'))
        return {};

    auto end = name.indexOfChar (1, '$');

    if (end < 0)
        return {};

    return name.substring (0, end + 1);
}

juce::File ContentPath::joinLiterally (const juce::File& folder, const juce::String& relativePath)
{
    auto base = folder.getFullPathName();
    // Plain string concatenation, so "~" or ".." in relativePath stay as text; a "/" is inserted
    // only when the base does not already end in one.
    return juce::File (base + (base.endsWithChar ('/') ? "" : "/") + relativePath);
}

bool ContentPath::isSafeSegment (const juce::String& text)
{
    // The ".." test is on any substring, so "a..b" is refused as well as "..".
    return text.isNotEmpty()
           && ! text.contains ("..")
           && text != "."
           && ! text.containsAnyOf ("/\\$:")
           && ! text.startsWithChar ('~')
           && ! hasControlCharacter (text)
           && (int) text.getNumBytesAsUTF8() <= maximumSegmentBytes;
}

juce::File ContentPath::join (const juce::File& folder, const juce::String& relativePath, juce::String& error)
{
    error.clear();

    // An empty or relative folder is refused before any segment is looked at.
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

    // For "$x$Presets" the rest begins with "P" and is refused here; an empty rest passes this
    // test and is refused below for having no file name.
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
    juce::String lastSegment;

    // Backslashes become "/" first, so "\a\b" splits into "a" and "b"; the empty tokens that
    // doubled separators give are skipped.
    for (auto& segment : juce::StringArray::fromTokens (relativePath.replaceCharacter ('\\', '/'), "/", {}))
    {
        if (segment.isEmpty() || segment == ".")
            continue;

        if (segment == "..")
        {
            error = "\"..\" in name";
            return {};
        }

        // Only the first kept segment is tested, so "/~a" and "/C:x" are refused while later
        // segments are not checked for these.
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
        lastSegment = segment;
        path << (path.endsWithChar ('/') ? "" : "/") << segment;
    }

    // first is still true when every segment was empty or ".", as in "/./", which would be the
    // folder itself.
    if (first)
    {
        error = "no file name after the placeholder";
        return {};
    }

    // Downloads arrive under such names beside their targets.
    if (PartFile::isPartFileName (lastSegment))
    {
        error = "the name of a download in progress";
        return {};
    }

    juce::File result (path);

    // A final test on the joined path: the folder must be a true ancestor, so the folder itself is
    // refused here too.
    if (! result.isAChildOf (folder))
    {
        error = "name would leave its folder";
        return {};
    }

    return result;
}

bool ContentPath::isSafeSegmentBytes (const std::string& utf8Text)
{
    return utf8Text.find ('\0') == std::string::npos
           && juce::CharPointer_UTF8::isValidString (utf8Text.data(), (int) utf8Text.size())
           && isSafeSegment (juce::String::fromUTF8 (utf8Text.data(), (int) utf8Text.size()));
}

bool ContentPath::checkName (const juce::String& name, juce::String& error)
{
    error.clear();

    if (name.length() > maximumNameLength)
    {
        error = "name too long";
        return false;
    }

    auto token = getToken (name);

    if (token.isEmpty())
    {
        error = "no placeholder";
        return false;
    }

    // Joins the rest to a fixed absolute folder so only the name's rules decide; the File it
    // builds is only compared with an empty File.
    return join (juce::File ("/placeholder"), name.substring (token.length()), error) != juce::File();
}

bool ContentPath::checkNameBytes (const std::string& utf8Name, juce::String& error)
{
    if (utf8Name.find ('\0') != std::string::npos)
    {
        error = "control character in name";
        return false;
    }

    if (! juce::CharPointer_UTF8::isValidString (utf8Name.data(), (int) utf8Name.size()))
    {
        error = "name is not UTF-8";
        return false;
    }

    return checkName (juce::String::fromUTF8 (utf8Name.data(), (int) utf8Name.size()), error);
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
        // Matching ignores case, so "$X$" finds "$x$"; the first matching entry in map order
        // decides, and an unusable folder fails at once rather than trying a later key.
        if (! knownToken.equalsIgnoreCase (token))
            continue;

        // juce::File::isAbsolutePath accepts a leading "~", so that form is refused separately.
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
