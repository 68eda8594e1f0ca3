#include "services/SafeJson.h"

namespace Orvo
{

namespace
{
    /** Checks syntax and nesting depth without building anything. */
    class DepthCheck : public nlohmann::json_sax<nlohmann::json>
    {
    public:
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

        bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception&) override
        {
            return false;
        }

    private:
        bool enter()  { return ++depth <= SafeJson::maximumDepth; }
        bool leave()  { --depth; return true; }

        int depth = 0;
    };
}

bool SafeJson::isAcceptable (const std::string& text, bool allowComments)
{
    try
    {
        DepthCheck check;
        return nlohmann::json::sax_parse (text, &check, nlohmann::json::input_format_t::json, true, allowComments);
    }
    catch (...)
    {
        return false;
    }
}

bool SafeJson::parse (const std::string& text, nlohmann::json& result, bool allowComments)
{
    result = nlohmann::json (nlohmann::json::value_t::discarded);

    if (! isAcceptable (text, allowComments))
        return false;

    try
    {
        result = nlohmann::json::parse (text, nullptr, false, allowComments);
    }
    catch (...)
    {
        result = nlohmann::json (nlohmann::json::value_t::discarded);
    }

    return ! result.is_discarded();
}

bool SafeJson::parse (const juce::String& text, nlohmann::json& result, bool allowComments)
{
    return parse (text.toStdString(), result, allowComments);
}

bool SafeJson::parseToVar (const juce::String& text, juce::var& result)
{
    result = juce::var();

    if (! isAcceptable (text.toStdString(), false))
        return false;

    return juce::JSON::parse (text, result).wasOk();
}

} // namespace Orvo
