/*  A desktop notification service on the session bus, for the tests.

      pelio_test_notification_service [CAPABILITY,...]

    Owns org.freedesktop.Notifications and answers it the way a desktop's
    notification centre does, without showing anything: Notify returns a new id,
    CloseNotification closes a notice that is open (an error otherwise) and sends
    NotificationClosed with reason 3. It records every call as one line:

      notify ID<TAB>APP NAME<TAB>SUMMARY<TAB>BODY<TAB>DESKTOP-ENTRY HINT
      close ID

    and has a second interface for the tests, org.orvo.test.NotificationService:
    GetCalls returns the lines so far, Dismiss (id) closes a notice as a user's
    click would (NotificationClosed with reason 2).

    Prints "ready" once it owns the name; ends when the bus goes away or on
    SIGTERM. The capabilities default to "body".
*/
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace
{
// Introspection data for both interfaces; registerObjects parses it and registers every interface
// it contains on the one object path.
const char* const introspection = R"(
<node>
  <interface name='org.freedesktop.Notifications'>
    <method name='GetCapabilities'>
      <arg type='as' direction='out'/>
    </method>
    <method name='Notify'>
      <arg type='s' direction='in'/>
      <arg type='u' direction='in'/>
      <arg type='s' direction='in'/>
      <arg type='s' direction='in'/>
      <arg type='s' direction='in'/>
      <arg type='as' direction='in'/>
      <arg type='a{sv}' direction='in'/>
      <arg type='i' direction='in'/>
      <arg type='u' direction='out'/>
    </method>
    <method name='CloseNotification'>
      <arg type='u' direction='in'/>
    </method>
    <method name='GetServerInformation'>
      <arg type='s' direction='out'/>
      <arg type='s' direction='out'/>
      <arg type='s' direction='out'/>
      <arg type='s' direction='out'/>
    </method>
    <signal name='NotificationClosed'>
      <arg type='u'/>
      <arg type='u'/>
    </signal>
    <signal name='ActionInvoked'>
      <arg type='u'/>
      <arg type='s'/>
    </signal>
  </interface>
  <interface name='org.orvo.test.NotificationService'>
    <method name='GetCalls'>
      <arg type='as' direction='out'/>
    </method>
    <method name='Dismiss'>
      <arg type='u' direction='in'/>
    </method>
  </interface>
</node>)";

const char* const serviceName = "org.freedesktop.Notifications";
const char* const objectPath = "/org/freedesktop/Notifications";

// State shared by every handler through the user-data pointer: the advertised capabilities, the
// recorded call lines, the ids still open, and the loop to stop.
struct Service
{
    std::vector<std::string> capabilities;
    std::vector<std::string> calls;
    std::set<guint32> open;
    // Pre-incremented, so the first new notice gets id 1.
    guint32 lastId = 0;
    GMainLoop* loop = nullptr;
};

void emitClosed (GDBusConnection* connection, guint32 id, guint32 reason)
{
    // A null destination broadcasts the signal to every listener.
    g_dbus_connection_emit_signal (connection, nullptr, objectPath, serviceName, "NotificationClosed", g_variant_new ("(uu)", id, reason), nullptr);
}

// Returns true when the notice was open.
bool closeNotice (Service& service, GDBusConnection* connection, guint32 id, guint32 reason)
{
    // erase returns 0 for an id that was never opened or is already closed, so a second close
    // sends no signal.
    if (service.open.erase (id) == 0)
        return false;

    emitClosed (connection, id, reason);
    return true;
}

void handleCall (GDBusConnection* connection, const gchar*, const gchar*, const gchar* interfaceName, const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    auto& service = *static_cast<Service*> (data);
    const std::string name (method);

    // Calls on the test interface are answered here and are never recorded in calls.
    if (std::string (interfaceName) == "org.orvo.test.NotificationService")
    {
        if (name == "GetCalls")
        {
            GVariantBuilder lines;
            g_variant_builder_init (&lines, G_VARIANT_TYPE ("as"));

            for (auto& line : service.calls)
                g_variant_builder_add (&lines, "s", line.c_str());

            g_dbus_method_invocation_return_value (invocation, g_variant_new ("(as)", &lines));
        }
        else if (name == "Dismiss")
        {
            guint32 id = 0;
            g_variant_get (parameters, "(u)", &id);
            // Dismiss succeeds even for an unknown id; only CloseNotification reports that case as
            // an error.
            closeNotice (service, connection, id, 2);
            g_dbus_method_invocation_return_value (invocation, nullptr);
        }

        return;
    }

    if (name == "GetCapabilities")
    {
        GVariantBuilder list;
        g_variant_builder_init (&list, G_VARIANT_TYPE ("as"));

        for (auto& capability : service.capabilities)
            g_variant_builder_add (&list, "s", capability.c_str());

        g_dbus_method_invocation_return_value (invocation, g_variant_new ("(as)", &list));
    }
    else if (name == "GetServerInformation")
    {
        g_dbus_method_invocation_return_value (invocation, g_variant_new ("(ssss)", "pelio-test", "Orvo", "1.0", "1.2"));
    }
    else if (name == "Notify")
    {
        const gchar *appName = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        guint32 replaces = 0;
        gint32 timeout = 0;
        GVariantIter* actions = nullptr;
        GVariant* hints = nullptr;
        // &s borrows the strings from parameters without copying them; the actions iterator and
        // the hints are new references and are freed below.
        g_variant_get (parameters, "(&su&s&s&sas@a{sv}i)", &appName, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);

        const gchar* desktopEntry = "";
        // desktopEntry stays empty when the hint is absent.
        g_variant_lookup (hints, "desktop-entry", "&s", &desktopEntry);

        // A nonzero replaces id is reused and does not advance lastId: after ids 1 and 2,
        // replacing 1 returns 1, and the next new notice gets 3.
        auto id = replaces != 0 ? replaces : ++service.lastId;
        service.open.insert (id);
        service.calls.push_back ("notify " + std::to_string (id) + "\t" + appName + "\t" + summary + "\t" + body
                                 + "\t" + desktopEntry);

        g_variant_iter_free (actions);
        g_variant_unref (hints);
        g_dbus_method_invocation_return_value (invocation, g_variant_new ("(u)", id));
    }
    else if (name == "CloseNotification")
    {
        guint32 id = 0;
        g_variant_get (parameters, "(u)", &id);
        // The call is recorded before the check, so closes that fail also appear in GetCalls.
        service.calls.push_back ("close " + std::to_string (id));

        if (closeNotice (service, connection, id, 3))
            g_dbus_method_invocation_return_value (invocation, nullptr);
        else
            g_dbus_method_invocation_return_dbus_error (invocation, "org.freedesktop.DBus.Error.Failed", "");
    }
}

// Only method calls are handled; there are no property getters or setters.
const GDBusInterfaceVTable vtable = { handleCall, nullptr, nullptr, {} };

void registerObjects (GDBusConnection* connection, const gchar*, gpointer data)
{
    auto* node = g_dbus_node_info_new_for_xml (introspection, nullptr);

    // Both interfaces share the object path and the Service pointer.
    for (auto** interface = node->interfaces; *interface != nullptr; ++interface)
        g_dbus_connection_register_object (connection, objectPath, *interface, &vtable, data, nullptr, nullptr);

    // Registration holds its own references to the interface data, so the node can be released
    // here.
    g_dbus_node_info_unref (node);
}

void nameAcquired (GDBusConnection*, const gchar*, gpointer)
{
    // Runs only after the name is owned, and registerObjects has already run by then, so a reader
    // of "ready" can call the service at once.
    std::printf ("ready\n");
    std::fflush (stdout);
}

void nameLost (GDBusConnection*, const gchar*, gpointer data)
{
    // Losing the name, or failing to get it, also ends the loop.
    g_main_loop_quit (static_cast<Service*> (data)->loop);
}

gboolean quit (gpointer data)
{
    g_main_loop_quit (static_cast<Service*> (data)->loop);
    // The source is removed, so the first SIGTERM ends the run.
    return G_SOURCE_REMOVE;
}
} // namespace

int main (int argc, char** argv)
{
    Service service;
    std::string capabilities = argc > 1 ? argv[1] : "body";

    // start <= size lets the last segment be read, and end > start skips empty ones: "a,,b" yields
    // a and b, and "" yields nothing.
    for (size_t start = 0; start <= capabilities.size();)
    {
        auto end = capabilities.find (',', start);

        if (end == std::string::npos)
            end = capabilities.size();

        if (end > start)
            service.capabilities.push_back (capabilities.substr (start, end - start));

        start = end + 1;
    }

    service.loop = g_main_loop_new (nullptr, FALSE);
    // The SIGTERM handler is attached to the default context before the loop starts.
    g_unix_signal_add (SIGTERM, quit, &service);

    // registerObjects runs when the bus connection is acquired, which is before nameAcquired
    // reports "ready".
    auto owner = g_bus_own_name (G_BUS_TYPE_SESSION, serviceName, G_BUS_NAME_OWNER_FLAGS_NONE, registerObjects, nameAcquired, nameLost, &service, nullptr);
    g_main_loop_run (service.loop);
    // Releasing the name after the loop ends frees it for the next service instance.
    g_bus_unown_name (owner);
    g_main_loop_unref (service.loop);
    return 0;
}
