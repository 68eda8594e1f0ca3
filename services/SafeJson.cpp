/*
 * Runs nlohmann's non-recursive SAX parser with two handlers of its own. DepthCheck only counts
 * open containers, and isAcceptable uses it as a gate: parse and parseToVar hand text to the
 * recursive parsers only after it passes. EntryStreamer builds the document itself on an explicit
 * stack of Levels. Values whose path isEntry accepts go into a separate entry, which is passed to
 * onEntry once it is complete. Handlers report failure by returning false; stream() then turns
 * that, or any exception, into a discarded rest and a reason.
 */
#include "services/SafeJson.h"

namespace Orvo
{

namespace
{
    /** Checks syntax and nesting depth without building anything. */
    class DepthCheck : public nlohmann::json_sax<nlohmann::json>
    {
    public:
        // Scalar events cannot deepen the document, so they always let the parser go on.
        bool null() override                                          { return true; }
        bool boolean (bool) override                                  { return true; }
        bool number_integer (number_integer_t) override               { return true; }
        bool number_unsigned (number_unsigned_t) override             { return true; }
        bool number_float (number_float_t, const string_t&) override  { return true; }
        bool string (string_t&) override                              { return true; }
        bool binary (binary_t&) override                              { return true; }
        bool key (string_t&) override                                 { return true; }
        bool start_object (std::size_t) override                      { return enter(); }
        bool end_object() override                                    { return leave(); }
        bool start_array (std::size_t) override                       { return enter(); }
        bool end_array() override                                     { return leave(); }

        // Returning false makes sax_parse return false rather than throw, so bad syntax and excess
        // depth look the same to the caller.
        bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception&) override
        {
            return false;
        }

    private:
        // Counting happens before the comparison: with maximumDepth 128, the 128th nested
        // container passes and the 129th stops the parse.
        bool enter()  { return ++depth <= SafeJson::maximumDepth; }
        bool leave()  { --depth; return true; }

        int depth = 0;
    };

    //==============================================================================
    /** Builds a document from parser events like the library's own DOM builder, but
        hands the entries that the options name over one by one instead of keeping them.
    */
    class EntryStreamer : public nlohmann::json_sax<nlohmann::json>
    {
    public:
        using Json = nlohmann::json;

        // rest and error are written through references, so both must outlive the streamer;
        // stream() keeps it inside its own scope.
        EntryStreamer (Json& restToFill, const SafeJson::StreamOptions& optionsToUse, juce::String& errorToSet)
            : rest (restToFill), options (optionsToUse), error (errorToSet)
        {
        }

        bool null() override                                             { return value (Json (nullptr)); }
        bool boolean (bool b) override                                   { return value (Json (b)); }
        bool number_integer (number_integer_t n) override                { return value (Json (n)); }
        bool number_unsigned (number_unsigned_t n) override              { return value (Json (n)); }
        bool number_float (number_float_t n, const string_t&) override   { return value (Json (n)); }
        bool string (string_t& s) override                               { return value (Json (std::move (s))); }
        bool binary (binary_t& b) override                               { return value (Json::binary (std::move (b))); }
        bool start_object (std::size_t) override                         { return open (Json::object()); }
        bool start_array (std::size_t) override                          { return open (Json::array()); }
        bool end_object() override                                       { return close(); }
        bool end_array() override                                        { return close(); }

        // The name waits here for the value event that follows, which place() or open() turns into
        // a member name or a path step.
        bool key (string_t& name) override
        {
            pendingKey = std::move (name);
            return tick();
        }

        bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception&) override
        {
            return fail ("not valid JSON");
        }

    private:
        struct Level
        {
            Json* container = nullptr;
            size_t nextIndex = 0;
        };

        // Only the first reason is kept, so stream()'s fallback "not valid JSON" never replaces a
        // more precise one.
        bool fail (const juce::String& reason)
        {
            if (error.isEmpty())
                error = reason;

            return false;
        }

        bool tick()
        {
            // shouldStop is asked only on every 1024th event, when the counter's low ten bits are
            // zero (events 1024, 2048, …), which keeps the callback cheap.
            if ((++events & 1023) == 0 && options.shouldStop != nullptr && options.shouldStop())
                return fail ("stopped");

            return true;
        }

        bool capturing() const noexcept { return entryLevel >= 0; }

        /** Puts a new value where the parser is, and says where it went. */
        Json* place (Json&& newValue)
        {
            // With no open container the value is the root and becomes rest itself.
            if (levels.empty())
            {
                rest = std::move (newValue);
                return &rest;
            }

            auto& top = levels.back();
            auto inArray = top.container->is_array();
            auto name = inArray ? std::to_string (top.nextIndex++) : pendingKey;

            // isEntry is only asked outside an entry, so nothing nested in an entry becomes an
            // entry of its own. For {"items":[{…}]}, the first element's path is ["items","0"] and
            // two containers are open, so entryLevel is 2.
            if (! capturing() && options.isEntry != nullptr)
            {
                path.push_back (name);

                if (options.isEntry (path))
                {
                    entry = std::move (newValue);
                    entryLevel = (int) levels.size();
                    entryInArray = inArray;
                    entryPath = path;
                    path.pop_back();
                    return &entry;
                }

                path.pop_back();
            }

            if (inArray)
            {
                top.container->push_back (std::move (newValue));
                return &top.container->back();
            }

            // operator[] creates or reuses the member, so a repeated name keeps only the last
            // value.
            auto& slot = (*top.container)[name];
            slot = std::move (newValue);
            return &slot;
        }

        bool count()
        {
            // Values inside an entry count against entryValues, which handOver resets. All other
            // values share restValues, which never resets, so the limit bounds the whole rest and
            // each entry separately.
            auto& held = capturing() ? entryValues : restValues;

            if (++held > options.maximumHeldValues)
                return fail ("more than " + juce::String ((juce::int64) options.maximumHeldValues) + " values in one piece");

            return tick();
        }

        bool value (Json&& newValue)
        {
            auto* target = place (std::move (newValue));

            if (! count())
                return false;

            // Only a scalar placed directly as the entry has target == &entry at the entry's own
            // level, so it is complete at once. Scalars inside an entry's containers land
            // elsewhere.
            if (target == &entry && levels.size() == (size_t) entryLevel)
                return handOver();

            return true;
        }

        bool open (Json&& container)
        {
            // Tested before pushing, so at most maximumDepth containers are ever open.
            if (levels.size() >= (size_t) SafeJson::maximumDepth)
                return fail ("nested too deeply");

            // The name is taken before place(), because place() advances the array index it would
            // read.
            auto name = levels.empty() ? std::string() : (levels.back().container->is_array() ? std::to_string (levels.back().nextIndex) : pendingKey);
            auto* target = place (std::move (container));

            if (! count())
                return false;

            // The new container becomes the top, so its children follow it, whether into rest or
            // into the captured entry.
            levels.push_back ({ target, 0 });

            // The root gets no path step, so paths start with the names below it.
            if (! levels.empty() && levels.size() > 1)
                path.push_back (name);

            return true;
        }

        bool close()
        {
            levels.pop_back();

            if (! path.empty() && ! levels.empty())
                path.pop_back();

            // Once the open count is back down to entryLevel, the container just closed was the
            // entry itself.
            if (capturing() && levels.size() == (size_t) entryLevel)
                return handOver();

            return tick();
        }

        bool handOver()
        {
            // The entry is moved out and reset before onEntry runs, so the next entry starts empty
            // while its place in rest stays an empty container.
            auto handed = std::move (entry);
            entry = Json();
            entryLevel = -1;
            entryValues = 0;

            if (options.onEntry != nullptr)
            {
                juce::String reason;

                if (! options.onEntry (entryPath, entryInArray, std::move (handed), reason))
                    return fail (reason.isNotEmpty() ? reason : juce::String ("an entry was refused"));
            }

            return tick();
        }

        Json& rest;
        const SafeJson::StreamOptions& options;
        juce::String& error;

        std::vector<Level> levels;
        std::vector<std::string> path; // names of the open containers below the root
        std::string pendingKey;

        Json entry;
        int entryLevel = -1; // the number of open containers when the entry began
        bool entryInArray = false;
        std::vector<std::string> entryPath;

        size_t restValues = 0, entryValues = 0;
        juce::uint64 events = 0;
    };
}

bool SafeJson::isAcceptable (const std::string& text, bool allowComments)
{
    try
    {
        DepthCheck check;
        // Exceptions from the library are turned into false as well, so callers only ever see a
        // boolean.
        return nlohmann::json::sax_parse (text, &check, nlohmann::json::input_format_t::json, true, allowComments);
    }
    catch (...)
    {
        return false;
    }
}

bool SafeJson::parse (const std::string& text, nlohmann::json& result, bool allowComments)
{
    // result is set to discarded first, so every failing path leaves it discarded.
    result = nlohmann::json (nlohmann::json::value_t::discarded);

    if (! isAcceptable (text, allowComments))
        return false;

    try
    {
        // This recursive parse runs only after the depth check has passed; with exceptions off, a
        // failure yields discarded.
        result = nlohmann::json::parse (text, nullptr, false, allowComments);
    }
    catch (...)
    {
        result = nlohmann::json (nlohmann::json::value_t::discarded);
    }

    return ! result.is_discarded();
}

bool SafeJson::stream (const std::string& text, nlohmann::json& rest, const StreamOptions& options, juce::String& error)
{
    error.clear();
    rest = nlohmann::json();

    try
    {
        EntryStreamer streamer (rest, options, error);

        // Comments are never allowed when streaming.
        if (nlohmann::json::sax_parse (text, &streamer, nlohmann::json::input_format_t::json, true, false))
            return true;
    }
    catch (...)
    {
    }

    if (error.isEmpty())
        error = "not valid JSON";

    rest = nlohmann::json (nlohmann::json::value_t::discarded);
    return false;
}

bool SafeJson::parse (const juce::String& text, nlohmann::json& result, bool allowComments)
{
    return parse (text.toStdString(), result, allowComments);
}

bool SafeJson::parseToVar (const juce::String& text, juce::var& result)
{
    result = juce::var();

    // The check disallows comments, then the framework's own parser builds the var.
    if (! isAcceptable (text.toStdString(), false))
        return false;

    return juce::JSON::parse (text, result).wasOk();
}

} // namespace Orvo
