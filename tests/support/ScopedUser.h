#pragma once

#include <juce_core/juce_core.h>

namespace test
{

/**
    A user account without a home folder that exists for the life of the object,
    for running a child process without root's rights. Needs root; isValid() is
    false otherwise or when the account could not be made.
*/
class ScopedUser
{
public:
    ScopedUser();
    ~ScopedUser();

    bool isValid() const noexcept                 { return uid >= 0; }
    const juce::String& getName() const noexcept  { return name; }
    int getUid() const noexcept                   { return uid; }
    int getGid() const noexcept                   { return gid; }

    /** Makes the user the owner of a path (recursively for a folder). */
    bool giveOwnership (const juce::File& path) const;

    /** Runs a command as the user, with extra environment variables ("NAME=value"),
        and returns its exit code; its output goes to output when given.
    */
    int run (const juce::StringArray& command, const juce::StringArray& environment = {}, juce::String* output = nullptr) const;

private:
    juce::String name;
    int uid = -1;
    int gid = -1;

    JUCE_DECLARE_NON_COPYABLE (ScopedUser)
};

} // namespace test
