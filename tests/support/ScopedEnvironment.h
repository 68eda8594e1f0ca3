#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace test
{

/** Sets (or, given nullptr, removes) an environment variable for the length of a scope. */
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* nameToSet, const char* value)
        : name (nameToSet)
    {
        if (auto* old = std::getenv (name))
            previous = old;

        if (value != nullptr)
            setenv (name, value, 1);
        else
            unsetenv (name);
    }

    ~ScopedEnvironment()
    {
        if (previous.has_value())
            setenv (name, previous->c_str(), 1);
        else
            unsetenv (name);
    }

private:
    const char* name;
    std::optional<std::string> previous;
};

} // namespace test
