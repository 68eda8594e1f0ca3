#include "platform/DesktopNotifications.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <cstdlib>
#include <map>
#include <vector>

namespace
{
constexpr const char* serviceName = "org.freedesktop.Notifications";
constexpr const char* servicePath = "/org/freedesktop/Notifications";

// A service that does not answer within this time counts as absent, so that a
// stuck service cannot hold the message thread for long.
constexpr int serviceQueryLimitMilliseconds = 2000;

// How often pending dismissals are dispatched while notices are on screen.
constexpr int dispatchIntervalMilliseconds = 200;

// The most GLib events dispatched in one turn of the timer, so that a flood of
// bus traffic cannot keep the message thread busy.
constexpr int maximumEventsPerTurn = 64;

/** Whether the session has a bus of its own. Without one GIO would try to start
    a bus for this process alone (autolaunch), which nobody else would listen to.
*/
bool sessionHasBus()
{
    if (auto* address = std::getenv ("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != 0)
        return true;

    auto* runtime = std::getenv ("XDG_RUNTIME_DIR");
    return runtime != nullptr && *runtime != 0 && juce::File (juce::String (runtime) + "/bus").exists();
}

struct ErrorHolder
{
    ~ErrorHolder() { g_clear_error (&error); }
    GError* error = nullptr;
};
} // namespace

//==============================================================================
class DesktopNotifications::Impl : private juce::Timer
{
public:
    explicit Impl (DesktopNotifications& ownerToUse)
        : owner (ownerToUse)
    {
    }

    ~Impl() override
    {
        stopTimer();
        releaseClosed();

        // Notices outlive the process, as they do everywhere: only our objects go.
        for (auto& entry : shown)
            release (entry.second);

        shown.clear();

        if (bus != nullptr)
            g_object_unref (bus);
    }

    //==============================================================================
    bool isSupported()
    {
        if (! sessionHasBus())
            return false;

        ErrorHolder holder;

        if (bus == nullptr || g_dbus_connection_is_closed (bus))
        {
            if (bus != nullptr)
                g_object_unref (bus);

            bus = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, &holder.error);

            if (bus == nullptr)
                return false;

            // This is the process's shared connection, which libnotify uses as well. It is
            // kept for as long as this object lives: were it let go, the next user would get
            // a new one that ends the whole process when the bus goes away.
            g_dbus_connection_set_exit_on_close (bus, FALSE);
        }

        auto* reply = g_dbus_connection_call_sync (bus, serviceName, servicePath, serviceName, "GetServerInformation", nullptr, G_VARIANT_TYPE ("(ssss)"), G_DBUS_CALL_FLAGS_NONE, serviceQueryLimitMilliseconds, nullptr, &holder.error);

        if (reply == nullptr)
            return false;

        g_variant_unref (reply);
        return true;
    }

    bool initialise()
    {
        initialised = false;

        if (! notify_is_initted())
        {
            if (! notify_init (applicationName.toRawUTF8()))
                return false;
        }
        else
        {
            notify_set_app_name (applicationName.toRawUTF8());
        }

        markupInBody = false;

        if (auto* capabilities = notify_get_server_caps())
        {
            for (auto* item = capabilities; item != nullptr; item = item->next)
                if (juce::String::fromUTF8 (static_cast<const char*> (item->data)) == "body-markup")
                    markupInBody = true;

            g_list_free_full (capabilities, g_free);
        }

        initialised = true;
        return true;
    }

    //==============================================================================
    juce::int64 show (const juce::String& title, const juce::String& text)
    {
        if (! initialised)
            return -1;

        // Product names come from the server: a service that reads markup in the body
        // must see them as plain text.
        auto body = text;

        if (markupInBody)
        {
            auto* escaped = g_markup_escape_text (text.toRawUTF8(), -1);
            body = juce::String::fromUTF8 (escaped);
            g_free (escaped);
        }

        auto* notice = notify_notification_new (title.toRawUTF8(), body.toRawUTF8(), nullptr);

        if (identity.isNotEmpty())
            notify_notification_set_hint_string (notice, "desktop-entry", identity.toRawUTF8());

        ErrorHolder holder;

        if (! notify_notification_show (notice, &holder.error))
        {
            g_object_unref (notice);
            return -1;
        }

        gint id = 0;
        g_object_get (notice, "id", &id, nullptr);

        if (id <= 0)
        {
            g_object_unref (notice);
            return -1;
        }

        g_signal_connect (notice, "closed", G_CALLBACK (closedCallback), this);
        shown[(juce::int64) id] = notice;

        if (! isTimerRunning())
            startTimer (dispatchIntervalMilliseconds);

        return (juce::int64) id;
    }

    void hide (juce::int64 id)
    {
        auto found = shown.find (id);

        if (found == shown.end())
            return;

        auto* notice = found->second;
        shown.erase (found);
        close (notice);
    }

    void clear()
    {
        auto all = std::move (shown);
        shown.clear();

        for (auto& entry : all)
            close (entry.second);

        stopTimerWhenIdle();
    }

    void dispatchPendingEvents()
    {
        for (int i = 0; i < maximumEventsPerTurn && g_main_context_iteration (nullptr, FALSE); ++i)
        {
        }

        releaseClosed();
        stopTimerWhenIdle();
    }

    juce::String applicationName, identity;
    bool initialised = false;

private:
    //==============================================================================
    void timerCallback() override
    {
        dispatchPendingEvents();
    }

    void stopTimerWhenIdle()
    {
        if (shown.empty())
            stopTimer();
    }

    void close (NotifyNotification* notice)
    {
        g_signal_handlers_disconnect_by_data (notice, this);
        notify_notification_close (notice, nullptr);
        g_object_unref (notice);
    }

    void release (NotifyNotification* notice)
    {
        g_signal_handlers_disconnect_by_data (notice, this);
        g_object_unref (notice);
    }

    void releaseClosed()
    {
        auto finished = std::move (closed);
        closed.clear();

        for (auto* notice : finished)
            release (notice);
    }

    static void closedCallback (NotifyNotification* notice, gpointer data)
    {
        static_cast<Impl*> (data)->handleClosed (notice);
    }

    void handleClosed (NotifyNotification* notice)
    {
        for (auto entry = shown.begin(); entry != shown.end(); ++entry)
        {
            if (entry->second == notice)
            {
                auto id = entry->first;
                shown.erase (entry);

                // Released after the signal has finished with it.
                closed.push_back (notice);

                if (owner.onDismissed != nullptr)
                    owner.onDismissed (id);

                return;
            }
        }
    }

    //==============================================================================
    DesktopNotifications& owner;
    GDBusConnection* bus = nullptr;
    std::map<juce::int64, NotifyNotification*> shown;
    std::vector<NotifyNotification*> closed;
    bool markupInBody = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Impl)
};

//==============================================================================
JUCE_IMPLEMENT_SINGLETON (DesktopNotifications)

DesktopNotifications::DesktopNotifications()
    : impl (std::make_unique<Impl> (*this))
{
}

DesktopNotifications::~DesktopNotifications()
{
    impl.reset();
    clearSingletonInstance();
}

bool DesktopNotifications::isSupported() { return impl->isSupported(); }
bool DesktopNotifications::isInitialised() const noexcept { return impl->initialised; }
void DesktopNotifications::setApplicationName (const juce::String& name) { impl->applicationName = name; }
void DesktopNotifications::setApplicationIdentity (const juce::String& value) { impl->identity = value; }
bool DesktopNotifications::initialise() { return impl->initialise(); }
juce::int64 DesktopNotifications::show (const juce::String& title, const juce::String& text) { return impl->show (title, text); }
void DesktopNotifications::hide (juce::int64 id) { impl->hide (id); }
void DesktopNotifications::clear() { impl->clear(); }
void DesktopNotifications::dispatchPendingEvents() { impl->dispatchPendingEvents(); }
