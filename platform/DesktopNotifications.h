#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

/**
    The system's desktop notification centre: two-line notices that the user can
    dismiss, shown under the application's name and identity.

    On this platform the centre is the notification service on the session bus
    (org.freedesktop.Notifications), reached through libnotify. The application
    name travels as the notices' application name and the identity as their
    "desktop-entry" hint. Dismissals arrive as GLib signals: while notices of ours
    are on screen, a timer on the message thread dispatches them, so the program
    needs no GLib main loop of its own.

    One object for the whole process, made at first use and deleted with the
    framework's shutdown clean-up. Message thread only; onDismissed is called on
    the message thread as well.
*/
class DesktopNotifications : public juce::DeletedAtShutdown
{
public:
    //==============================================================================
    /** Use getInstance(). */
    DesktopNotifications();
    ~DesktopNotifications() override;

    JUCE_DECLARE_SINGLETON (DesktopNotifications, false)

    //==============================================================================
    /** True when a notification service answers on the session bus. Asks every time,
        with a short time limit; says nothing about why when it does not.
    */
    bool isSupported();

    /** True after a successful initialise(). */
    bool isInitialised() const noexcept;

    /** The name under which notices appear; takes effect at the next initialise(). */
    void setApplicationName (const juce::String& name);

    /** The identity that notices carry; takes effect at the next initialise(). */
    void setApplicationIdentity (const juce::String& identity);

    /** Registers the application with the notification service. May be called
        again after a failure.
    */
    bool initialise();

    //==============================================================================
    /** Shows a notice with the title in its first line and the text below it.
        Returns the notice's id, or -1 when it could not be shown.
    */
    juce::int64 show (const juce::String& title, const juce::String& text);

    /** Takes a notice off the screen. Harmless for an id that is not shown. */
    void hide (juce::int64 id);

    /** Takes every notice of this application off the screen. */
    void clear();

    /** Delivers dismissals that have arrived but were not handed on yet. */
    void dispatchPendingEvents();

    /** Called with a notice's id when it left the screen for whatever reason
        (closed by the user, timed out, or hidden by the service).
    */
    std::function<void (juce::int64 id)> onDismissed;

    //==============================================================================
    class Impl;

private:
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DesktopNotifications)
};
