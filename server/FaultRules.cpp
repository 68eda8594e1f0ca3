/*
 * Parses, checks and writes fault rules, and keeps the ordered list of rules in force behind one
 * mutex. fromJson starts from a default rule, reads each member and then checks ranges. take walks
 * the list in insertion order and returns a copy of the first rule whose text occurs in the path,
 * counting the request against it and erasing the rule when its count reaches zero. matches asks
 * the same question but leaves counts alone. Every list method holds the same lock, so add, clear,
 * take and toJson may run on different threads at once.
 */
#include "server/FaultRules.h"
#include "server/TextTools.h"

namespace server
{

bool FaultRule::fromJson (const nlohmann::json& object, FaultRule& rule, std::string& error)
{
    if (! object.is_object())
    {
        error = "a fault rule is a JSON object";
        return false;
    }

    try
    {
        // Resetting first means a member absent from the JSON takes the field's default, not a
        // value left in the rule passed in.
        rule = {};
        rule.pathContains = object.value ("pathContains", std::string());
        rule.count = object.value ("count", -1);
        rule.status = object.value ("status", 0);
        rule.closeAfterBytes = object.value ("closeAfterBytes", (juce::int64) -1);
        rule.corruptByteAt = object.value ("corruptByteAt", (juce::int64) -1);
        rule.bytesPerSecond = object.value ("bytesPerSecond", (juce::int64) 0);
        rule.noContent = object.value ("noContent", false);
        rule.emptyOk = object.value ("emptyOk", false);
        rule.dropSetCookie = object.value ("dropSetCookie", false);
        rule.garbleSetCookie = object.value ("garbleSetCookie", false);
        rule.invalidJson = object.value ("invalidJson", false);
        rule.extraFileName = object.value ("extraFileName", std::string());
        rule.appendBlanks = object.value ("appendBlanks", (juce::int64) 0);
        rule.unannounced = object.value ("unannounced", false);

        // A null or absent body leaves the optional empty; toJson writes an empty body back as
        // null, so the two round-trip.
        if (auto body = object.find ("body"); body != object.end() && ! body->is_null())
            rule.body = body->get<std::string>();
    }
    catch (const nlohmann::json::exception&)
    {
        // json::value and get throw a type_error when a member has the wrong JSON type, for
        // example a string for "count".
        error = "a fault rule member has the wrong type";
        return false;
    }

    // Only count 1 and above, or -1, pass: 0 and -5 are refused. The rule stays filled even when a
    // check fails, so callers must go by the returned bool.
    if (rule.count == 0 || rule.count < -1)
        error = "count must be positive or -1";
    else if (rule.status != 0 && (rule.status < 100 || rule.status > 999))
        error = "status must be an HTTP status";
    else if (rule.bytesPerSecond < 0)
        error = "bytesPerSecond must not be negative";
    else if (rule.appendBlanks < 0)
        error = "appendBlanks must not be negative";

    // The result depends on error being empty on entry; a caller passing a non-empty string always
    // gets false.
    return error.empty();
}

nlohmann::json FaultRule::toJson() const
{
    return { { "pathContains", pathContains },
             { "count", count },
             { "status", status },
             { "closeAfterBytes", closeAfterBytes },
             { "corruptByteAt", corruptByteAt },
             { "bytesPerSecond", bytesPerSecond },
             { "noContent", noContent },
             { "emptyOk", emptyOk },
             { "dropSetCookie", dropSetCookie },
             { "garbleSetCookie", garbleSetCookie },
             { "invalidJson", invalidJson },
             { "extraFileName", extraFileName },
             { "body", body.has_value() ? nlohmann::json (*body) : nlohmann::json() },
             { "appendBlanks", appendBlanks },
             { "unannounced", unannounced } };
}

//==============================================================================
void FaultRules::add (const FaultRule& rule)
{
    std::lock_guard<std::mutex> guard (lock);
    rules.push_back (rule);
}

void FaultRules::clear()
{
    std::lock_guard<std::mutex> guard (lock);
    rules.clear();
}

std::optional<FaultRule> FaultRules::take (const std::string& path)
{
    std::lock_guard<std::mutex> guard (lock);

    for (auto rule = rules.begin(); rule != rules.end(); ++rule)
    {
        if (! TextTools::contains (path, rule->pathContains))
            continue;

        // The copy is taken before counting down, so with count 1 the caller gets a rule whose
        // count is 1 while the stored one drops to 0 and is erased.
        auto result = *rule;

        // A count of -1 is never decremented, so such a rule stays until clear. Erasing
        // invalidates the iterator, which is why the loop returns straight away.
        if (rule->count > 0 && --rule->count == 0)
            rules.erase (rule);

        return result;
    }

    return std::nullopt;
}

// Because no count changes, this can be asked while building documents without using up a rule
// meant for the request itself.
bool FaultRules::matches (const std::string& path) const
{
    std::lock_guard<std::mutex> guard (lock);

    for (auto& rule : rules)
        if (TextTools::contains (path, rule.pathContains))
            return true;

    return false;
}

nlohmann::json FaultRules::toJson() const
{
    std::lock_guard<std::mutex> guard (lock);
    // Starting from an explicit array makes an empty list serialize as [] rather than null.
    auto result = nlohmann::json::array();

    for (auto& rule : rules)
        result.push_back (rule.toJson());

    return result;
}

} // namespace server
