/*
 * Starts the notification helper as a child process and waits for it to print "ready". It then
 * opens a separate session-bus connection through GIO and asks the helper for its recorded calls,
 * or tells it to dismiss a notice, with synchronous D-Bus calls. The connection is kept untyped
 * and cast back here; every query returns empty or false while it is null. The destructor drops
 * the connection before killing the helper.
 */
#include "tests/support/DesktopNotificationService.h"

#include <gio/gio.h>

namespace test
{
namespace
{
    // Only guards against a hang of the helper; nothing relies on how long a call takes.
    constexpr int callLimitMilliseconds = 20000;

    GDBusConnection* asConnection (void* connection)
    {
        return static_cast<GDBusConnection*> (connection);
    }

    /** A connection of its own, so that the tests' questions never touch the bus
    connection of the code under test.
*/
    GDBusConnection* connectToSessionBus()
    {
        GError* error = nullptr;
        auto* address = g_dbus_address_get_for_bus_sync (G_BUS_TYPE_SESSION, nullptr, &error);

        if (address == nullptr)
        {
            g_clear_error (&error);
            return nullptr;
        }

        // These flags make the connection authenticate and register on the bus, which it needs
        // before calling a named service.
        auto flags = (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                             | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        auto* connection = g_dbus_connection_new_for_address_sync (address, flags, nullptr, nullptr, &error);
        g_free (address);
        g_clear_error (&error);

        if (connection != nullptr)
            g_dbus_connection_set_exit_on_close (connection, FALSE);

        return connection;
    }
} // namespace

//==============================================================================
DesktopNotificationService::DesktopNotificationService (const juce::String& capabilities)
{
    // If the start fails, running stays false and the connection stays null.
    if (! process.start (juce::StringArray { PELIO_TEST_NOTIFICATION_SERVICE, capabilities }, juce::ChildProcess::wantStdOut))
        return;

    // The helper prints "ready" once it owns the name, or ends without a word.
    char line[6] = {};
    // Expects exactly six bytes, "ready" plus one more character; a shorter read means the helper
    // ended without owning the name.
    auto bytes = process.readProcessOutput (line, (int) sizeof (line));
    running = bytes == (int) sizeof (line) && juce::String (line, 5) == "ready";

    if (running)
        connection = connectToSessionBus();
}

DesktopNotificationService::~DesktopNotificationService()
{
    if (connection != nullptr)
        g_object_unref (asConnection (connection));

    process.kill();
    process.waitForProcessToFinish (callLimitMilliseconds);
}

juce::StringArray DesktopNotificationService::getCalls() const
{
    juce::StringArray lines;

    if (connection == nullptr)
        return lines;

    GError* error = nullptr;
    // NO_AUTO_START keeps the bus from launching a service when the helper is gone; a reply of any
    // type other than "(as)" comes back as an error and a null reply.
    auto* reply = g_dbus_connection_call_sync (asConnection (connection), "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.orvo.test.NotificationService", "GetCalls", nullptr, G_VARIANT_TYPE ("(as)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, callLimitMilliseconds, nullptr, &error);
    g_clear_error (&error);

    if (reply == nullptr)
        return lines;

    GVariantIter* iterator = nullptr;
    const gchar* line = nullptr;
    g_variant_get (reply, "(as)", &iterator);

    // "&s" borrows each string from the reply, so it is copied before the reply is released.
    while (g_variant_iter_next (iterator, "&s", &line))
        lines.add (juce::String::fromUTF8 (line));

    g_variant_iter_free (iterator);
    g_variant_unref (reply);
    return lines;
}

juce::StringArray DesktopNotificationService::getCalls (const juce::String& word) const
{
    juce::StringArray matching;

    for (auto& line : getCalls())
        if (line.upToFirstOccurrenceOf (" ", false, false) == word)
            matching.add (line);

    return matching;
}

bool DesktopNotificationService::dismiss (juce::int64 id)
{
    if (connection == nullptr)
        return false;

    GError* error = nullptr;
    // The id is cut to 32 bits to fit the "(u)" signature.
    auto* reply = g_dbus_connection_call_sync (asConnection (connection), "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.orvo.test.NotificationService", "Dismiss", g_variant_new ("(u)", (guint32) id), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, callLimitMilliseconds, nullptr, &error);
    g_clear_error (&error);

    if (reply == nullptr)
        return false;

    g_variant_unref (reply);
    return true;
}

} // namespace test
