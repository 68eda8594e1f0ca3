/*
 * Free-standing text helpers for the server protocol: percent-encoding and decoding, splitting
 * form bodies and Cookie headers into maps, base64 and hex encodings, UTC time stamps in three
 * formats, and an FNV-1a string hash. The anonymous helpers do the shared work: forEachPart splits
 * text for both parsers, unescape decodes form names and values, and toUtc turns milliseconds into
 * broken-down UTC time for every formatter. Nothing is kept between calls.
 */
#include "server/TextTools.h"

#include <ctime>
#include <functional>

namespace server
{

namespace
{
    // Value of one hexadecimal digit in either case, or -1 for any other character, which unescape
    // reads as "not an escape".
    int hexValue (char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Strips spaces and tabs only; text made only of them gives an empty string instead of a
    // substring whose start lies past its end.
    std::string trim (const std::string& text)
    {
        auto start = text.find_first_not_of (" \t");

        if (start == std::string::npos)
            return {};

        auto end = text.find_last_not_of (" \t");
        return text.substr (start, end - start + 1);
    }

    /** Calls back with each piece of text between separators. */
    void forEachPart (const std::string& text, char separator, const std::function<void (const std::string&)>& callback)
    {
        // Looping while start <= size makes an empty text give one empty part and a trailing
        // separator a final empty one: "a&&b" calls back with "a", "", "b", and "a&" with "a", "".
        size_t start = 0;

        while (start <= text.size())
        {
            auto end = text.find (separator, start);

            if (end == std::string::npos)
                end = text.size();

            callback (text.substr (start, end - start));
            start = end + 1;
        }
    }

    // gmtime_r fills the caller's struct rather than a shared static one; the division truncates
    // toward zero, dropping the milliseconds.
    std::tm toUtc (juce::int64 millisecondsSince1970)
    {
        auto seconds = (std::time_t) (millisecondsSince1970 / 1000);
        std::tm parts {};
        gmtime_r (&seconds, &parts);
        return parts;
    }
}

// Each byte is taken unsigned so bytes above 127 index the table correctly; a space becomes %20,
// and each byte of a multi-byte UTF-8 character gets its own escape.
std::string TextTools::escapeUrlSegment (const std::string& text)
{
    static const char* digits = "0123456789ABCDEF";
    std::string result;

    for (auto c : text)
    {
        auto byte = (unsigned char) c;

        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
            || byte == '-' || byte == '.' || byte == '_' || byte == '~')
        {
            result += c;
        }
        else
        {
            result += '%';
            result += digits[byte >> 4];
            result += digits[byte & 15];
        }
    }

    return result;
}

// Escapes each segment alone so the slashes survive: "a b/c" gives "a%20b/c", and leading or
// doubled slashes leave empty segments.
std::string TextTools::escapePath (const std::string& path)
{
    std::string result;
    size_t start = 0;

    for (;;)
    {
        auto slash = path.find ('/', start);
        result += escapeUrlSegment (path.substr (start, slash == std::string::npos ? std::string::npos : slash - start));

        if (slash == std::string::npos)
            return result;

        result += '/';
        start = slash + 1;
    }
}

std::string TextTools::unescape (const std::string& text, bool plusIsSpace)
{
    std::string result;
    result.reserve (text.size());

    for (size_t i = 0; i < text.size(); ++i)
    {
        auto c = text[i];

        // Decodes only when two hex digits follow; otherwise the "%" is copied as it is. The
        // continue skips the plus rule for decoded bytes, so with plusIsSpace "a%2Bb+c" gives "a+b
        // c".
        if (c == '%' && i + 2 < text.size())
        {
            auto high = hexValue (text[i + 1]);
            auto low = hexValue (text[i + 2]);

            if (high >= 0 && low >= 0)
            {
                result += (char) (high * 16 + low);
                i += 2;
                continue;
            }
        }

        result += (plusIsSpace && c == '+') ? ' ' : c;
    }

    return result;
}

std::map<std::string, std::string> TextTools::parseForm (const std::string& body)
{
    std::map<std::string, std::string> result;

    forEachPart (body, '&', [&result] (const std::string& pair)
    {
        // Empty pieces come from a leading, trailing or doubled "&" and are dropped.
        if (pair.empty())
            return;

        auto equals = pair.find ('=');
        // A pair with no "=" becomes a name with an empty value, since substr (0, npos) takes the
        // whole pair; emplace then keeps the first value of a repeated name.
        auto value = equals == std::string::npos ? std::string() : unescape (pair.substr (equals + 1), true);
        result.emplace (unescape (pair.substr (0, equals), true), value);
    });

    return result;
}

std::map<std::string, std::string> TextTools::parseCookies (const std::string& header)
{
    std::map<std::string, std::string> result;

    forEachPart (header, ';', [&result] (const std::string& part)
    {
        // Trimming drops the space after each ";". Only pieces with a non-empty name before "="
        // count, and values stay undecoded.
        auto pair = trim (part);
        auto equals = pair.find ('=');

        if (equals != std::string::npos && equals > 0)
            result.emplace (pair.substr (0, equals), pair.substr (equals + 1));
    });

    return result;
}

std::string TextTools::toBase64 (const void* data, size_t size)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    auto* bytes = static_cast<const unsigned char*> (data);
    std::string result;
    result.reserve ((size + 2) / 3 * 4);

    // Each pass packs up to three bytes into a 24-bit group and writes four characters, "="
    // standing for those a short group lacks: "Ma" gives 0x4D6100 and "TWE=".
    for (size_t i = 0; i < size; i += 3)
    {
        auto remaining = size - i;
        juce::uint32 group = (juce::uint32) bytes[i] << 16;

        if (remaining > 1) group |= (juce::uint32) bytes[i + 1] << 8;
        if (remaining > 2) group |= bytes[i + 2];

        result += alphabet[(group >> 18) & 63];
        result += alphabet[(group >> 12) & 63];
        result += remaining > 1 ? alphabet[(group >> 6) & 63] : '=';
        result += remaining > 2 ? alphabet[group & 63] : '=';
    }

    return result;
}

std::string TextTools::toHex (const void* data, size_t size)
{
    static const char* digits = "0123456789abcdef";
    auto* bytes = static_cast<const unsigned char*> (data);
    std::string result;

    for (size_t i = 0; i < size; ++i)
    {
        result += digits[bytes[i] >> 4];
        result += digits[bytes[i] & 15];
    }

    return result;
}

std::string TextTools::toHex32 (juce::uint32 value)
{
    // Most significant byte first, so 0x1234abcd prints as "1234abcd", leading zeros kept.
    unsigned char bytes[] = { (unsigned char) (value >> 24), (unsigned char) (value >> 16),
                              (unsigned char) (value >> 8), (unsigned char) value };
    return toHex (bytes, sizeof (bytes));
}

std::string TextTools::toIsoTime (juce::int64 millisecondsSince1970)
{
    auto parts = toUtc (millisecondsSince1970);
    char buffer[64] = {};
    std::snprintf (buffer, sizeof (buffer), "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                   parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return buffer;
}

bool TextTools::parseIsoTime (const std::string& text, juce::int64& millisecondsSince1970)
{
    std::tm parts {};
    int year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0;
    char zone = 0;

    // sscanf returns how many fields it filled: 3 when matching stops after the day, taken as
    // midnight UTC, or 7 when a time follows with its next character read into zone.
    auto fields = std::sscanf (text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &year, &month, &day, &hours, &minutes, &seconds, &zone);

    if (! (fields == 3 || (fields == 7 && zone == 'Z')))
        return false;

    // Seconds up to 60 allow a leap second; timegm then turns the UTC fields into seconds.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hours > 23 || minutes > 59 || seconds > 60)
        return false;

    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hours;
    parts.tm_min = minutes;
    parts.tm_sec = seconds;
    millisecondsSince1970 = (juce::int64) timegm (&parts) * 1000;
    return true;
}

std::string TextTools::toDate (juce::int64 millisecondsSince1970)
{
    auto parts = toUtc (millisecondsSince1970);
    char buffer[32] = {};
    std::snprintf (buffer, sizeof (buffer), "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
    return buffer;
}

std::string TextTools::toHttpDate (juce::int64 millisecondsSince1970)
{
    static const char* days[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static const char* months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };

    // Written out by hand: strftime's names follow the locale.
    auto parts = toUtc (millisecondsSince1970);
    char buffer[64] = {};
    std::snprintf (buffer, sizeof (buffer), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                   days[parts.tm_wday], parts.tm_mday, months[parts.tm_mon], parts.tm_year + 1900,
                   parts.tm_hour, parts.tm_min, parts.tm_sec);
    return buffer;
}

juce::uint64 TextTools::hash (const std::string& text, juce::uint64 previous)
{
    // The default previous value starts a fresh hash and an earlier result continues it, so hash
    // ("ab") equals hash ("b", hash ("a")).
    auto value = previous;

    for (auto c : text)
    {
        value ^= (unsigned char) c;
        value *= 1099511628211ull;
    }

    return value;
}

bool TextTools::contains (const std::string& text, const std::string& part)
{
    return text.find (part) != std::string::npos;
}

} // namespace server
