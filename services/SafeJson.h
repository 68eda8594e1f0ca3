#pragma once

#include <juce_core/juce_core.h>
#include "services/Json.h"

#include <functional>
#include <string>
#include <vector>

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

    //==============================================================================
    /** How stream() reads a document. */
    struct StreamOptions
    {
        /** Whether the value at this place (the member names and array indices that
            lead to it from the root) is an entry to hand over on its own. Entries are
            never held in the document that stream() returns; their containers stay,
            empty.
        */
        std::function<bool (const std::vector<std::string>& path)> isEntry;

        /** Receives each entry as soon as it is complete; inArray says whether its
            container is an array. Answering false ends the reading as a failure, with
            the reason in error.
        */
        std::function<bool (const std::vector<std::string>& path, bool inArray, nlohmann::json&& entry, juce::String& error)> onEntry;

        /** The most values (of any kind, containers too) held at once: by the rest of
            the document, and by one entry.
        */
        size_t maximumHeldValues = 100000;

        /** Asked now and then while reading; true ends the reading as a failure. */
        std::function<bool()> shouldStop;
    };

    /** Reads a document a piece at a time, so that what it holds never needs to be
        in memory at once beside its text: entries go to options.onEntry as they are
        read, and the rest (no deeper than maximumDepth, no more than
        maximumHeldValues values) ends up in rest. Returns false with a reason in
        error when the text is not JSON, is too deep or too large, an entry was
        refused, or the reading was told to stop.
    */
    static bool stream (const std::string& text, nlohmann::json& rest, const StreamOptions& options, juce::String& error);

private:
    SafeJson() = delete;
};

} // namespace Orvo
