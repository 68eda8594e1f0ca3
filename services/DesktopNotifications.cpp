/*
 * Keeps a process-wide list of the ids of the desktop notices this process has shown, on top of
 * the platform notifier singleton. showDesktopNotification sets up and initialises the notifier
 * the first time it is used. It connects the notifier's dismissal callback to forgetShown, so
 * dismissed ids leave the list. hideDesktopNotifications handles pending dismissals, hides what
 * remains and empties the list. The lock and the vector are function-local statics shared by every
 * function here.
 */
#include "services/DesktopNotifications.h"

#include "platform/DesktopNotifications.h"

#include <algorithm>
#include <vector>

namespace Orvo
{
namespace
{
    // Dismissals arrive on the message thread here, but the list is read from
    // anywhere, so it keeps its own lock.
    juce::CriticalSection& getShownLock()
    {
        // A function-local static is created once on first use, even when the first calls come
        // from several threads.
        static juce::CriticalSection lock;
        return lock;
    }

    std::vector<juce::int64>& getShownIds()
    {
        static std::vector<juce::int64> ids;
        return ids;
    }

    void forgetShown (juce::int64 id)
    {
        const juce::ScopedLock sl (getShownLock());
        auto& ids = getShownIds();
        // Erase-remove drops every copy of the id; an unknown id leaves the list unchanged.
        ids.erase (std::remove (ids.begin(), ids.end(), id), ids.end());
    }
} // namespace

//==============================================================================
juce::String getDesktopNotificationIdentity (const juce::String& applicationName, juce::Time when)
{
    return "Orvo." + applicationName + "." + applicationName + "." + when.formatted ("%Y%m%d");
}

void showDesktopNotification (const juce::String& applicationName, const juce::String& title, const juce::String& text)
{
    // getInstance creates the singleton, whereas hideDesktopNotifications never does, so hiding
    // before any show is a no-op.
    auto& notifier = *DesktopNotifications::getInstance();

    if (! notifier.isSupported())
        return;

    if (! notifier.isInitialised())
    {
        notifier.setApplicationName (applicationName);
        // The identity takes the time of this setup; after a failed initialise, the next call sets
        // everything up again with a new time.
        notifier.setApplicationIdentity (getDesktopNotificationIdentity (applicationName, juce::Time::getCurrentTime()));
        notifier.onDismissed = [] (juce::int64 id)
        { forgetShown (id); };
        notifier.initialise();
    }

    if (! notifier.isInitialised())
        return;

    auto id = notifier.show (title, text);

    // A negative id means nothing was shown, so nothing is recorded.
    if (id < 0)
        return;

    const juce::ScopedLock sl (getShownLock());
    getShownIds().push_back (id);
}

void hideDesktopNotifications()
{
    auto* notifier = DesktopNotifications::getInstanceWithoutCreating();

    if (notifier == nullptr || ! notifier->isInitialised())
        return;

    // Dismissals that have already arrived take their notices off the list first,
    // so that those are not closed a second time.
    notifier->dispatchPendingEvents();

    std::vector<juce::int64> ids;

    {
        const juce::ScopedLock sl (getShownLock());
        // The notifier is called with a copy, so the lock is not held while notices are hidden.
        ids = getShownIds();
    }

    for (auto id : ids)
        notifier->hide (id);

    notifier->clear();

    const juce::ScopedLock sl (getShownLock());
    getShownIds().clear();
}

juce::Array<juce::int64> getShownDesktopNotifications()
{
    const juce::ScopedLock sl (getShownLock());
    juce::Array<juce::int64> result;

    for (auto id : getShownIds())
        result.add (id);

    return result;
}

} // namespace Orvo
