#pragma once

#include <juce_core/juce_core.h>

namespace test
{

/**
    The test notification service (the helper pelio_test_notification_service)
    on this process's session bus, and a private connection to ask it what it was
    told. The service is stopped when the object goes.

    Message thread (or any one thread at a time).
*/
class DesktopNotificationService
{
public:
    /** Starts the helper; capabilities are a comma-separated list. Check isRunning(). */
    explicit DesktopNotificationService (const juce::String& capabilities = "body");
    ~DesktopNotificationService();

    /** True once the service owns its name on the bus. */
    bool isRunning() const noexcept { return running; }

    /** Every call the service received, one line each ("notify ID\tAPP\tSUMMARY\tBODY\tDESKTOP-ENTRY",
        "close ID"), in order.
    */
    juce::StringArray getCalls() const;

    /** The lines of getCalls() that start with the word. */
    juce::StringArray getCalls (const juce::String& word) const;

    /** Closes a notice as a user's click would. */
    bool dismiss (juce::int64 id);

private:
    juce::ChildProcess process;
    bool running = false;
    void* connection = nullptr;

    JUCE_DECLARE_NON_COPYABLE (DesktopNotificationService)
};

} // namespace test
