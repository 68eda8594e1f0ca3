#pragma once

#include <juce_core/juce_core.h>
#include "services/Json.h"

namespace Orvo
{

/**
    Reads JSON documents that come from outside the process (server answers,
    cache files, settings files shared with other programs) without letting
    them crash the reader.

    Both JSON parsers in use recurse into nested values, and a hostile or broken
    document of a few hundred thousand nested arrays exhausts the stack. Every
    document is therefore first checked by a streaming pass that does not
    recurse; a document nested deeper than maximumDepth is refused exactly like
    a document that is not JSON at all.

    Never throws. Any thread may call it.
*/
class SafeJson
{
public:
    /** Deeper documents are refused. Real documents of this application stay below ten. */
    static constexpr int maximumDepth = 128;

    /** Parses text into result. Returns false, leaving result discarded, when the
        text is not JSON, is nested too deeply, or (allowComments false) holds comments.
    */
    static bool parse (const std::string& text, nlohmann::json& result, bool allowComments = false);

    /** The same for a juce::String (converted to UTF-8). */
    static bool parse (const juce::String& text, nlohmann::json& result, bool allowComments = false);

    /** Parses with the framework's parser, after the same checks. Returns false and
        a void var when the text is not JSON or is nested too deeply.
    */
    static bool parseToVar (const juce::String& text, juce::var& result);

    /** True when text is syntactically valid JSON no deeper than maximumDepth. */
    static bool isAcceptable (const std::string& text, bool allowComments);

private:
    SafeJson() = delete;
};

} // namespace Orvo
