#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <string>

namespace server
{

/**
    Small text conversions that the server's protocol needs: URL escaping,
    form bodies, cookies, base64, hexadecimal, time stamps and stable hashes.

    Pure functions; any thread may call them.
*/
class TextTools
{
public:
    /** Escapes every byte outside the unreserved set (letters, digits, "-._~") as %XX. */
    static std::string escapeUrlSegment (const std::string& text);

    /** Escapes each "/"-separated segment of a path, keeping the separators. */
    static std::string escapePath (const std::string& path);

    /** Decodes %XX sequences; with plusIsSpace, "+" becomes a space (form bodies). */
    static std::string unescape (const std::string& text, bool plusIsSpace);

    /** Splits a form body or query string ("a=1&b=2", leading "&" allowed) into decoded pairs.
        A name given twice keeps its first value.
    */
    static std::map<std::string, std::string> parseForm (const std::string& body);

    /** Splits a Cookie header ("a=1; b=2") into name/value pairs. */
    static std::map<std::string, std::string> parseCookies (const std::string& header);

    /** Standard base64 with padding. */
    static std::string toBase64 (const void* data, size_t size);

    /** Lower-case hexadecimal digits of the bytes. */
    static std::string toHex (const void* data, size_t size);

    /** Eight lower-case hexadecimal digits. */
    static std::string toHex32 (juce::uint32 value);

    /** "2024-04-02T09:30:00Z" for milliseconds since 1970 (UTC, whole seconds). */
    static std::string toIsoTime (juce::int64 millisecondsSince1970);

    /** Reads "YYYY-MM-DDTHH:MM:SSZ" (or a plain date). Returns false when it is not such a text. */
    static bool parseIsoTime (const std::string& text, juce::int64& millisecondsSince1970);

    /** "YYYY-MM-DD" (UTC) for milliseconds since 1970. */
    static std::string toDate (juce::int64 millisecondsSince1970);

    /** The date format of cookies and HTTP headers: "Wed, 21 Oct 2026 07:28:00 GMT". */
    static std::string toHttpDate (juce::int64 millisecondsSince1970);

    /** A stable 64-bit hash (FNV-1a), continued from a previous value. */
    static juce::uint64 hash (const std::string& text, juce::uint64 previous = 14695981039346656037ull);

    /** True when text contains part (an empty part is contained everywhere). */
    static bool contains (const std::string& text, const std::string& part);

private:
    TextTools() = delete;
};

} // namespace server
