#pragma once

#include <juce_core/juce_core.h>

namespace Orvo
{

/*  Desktop notices: the product manager's word to the user that a batch of
    downloads has completed.

    The application registers with the system's notification centre at its first
    notice (under the identity below); a registration that fails is tried again
    at the next notice. Where no notification service is available nothing is
    shown and nothing is reported. The ids of the notices still on screen are
    kept in one process-wide list, under a lock: a notice leaves it when the user
    dismisses it, and hideDesktopNotifications() takes the rest off the screen.

    show and hide run on the message thread; the list may be read on any thread.
*/

/** Shows a two-line notice: the title in the first line, the text below it. */
void showDesktopNotification (const juce::String& applicationName, const juce::String& title, const juce::String& text);

/** Takes every notice that is still shown off the screen and empties the list.
    Does nothing when no notice was shown in this run.
*/
void hideDesktopNotifications();

/** The ids of the notices still on screen, in the order shown. Any thread. */
juce::Array<juce::int64> getShownDesktopNotifications();

/** The identity under which the application's notices appear, for a notice shown
    at the given local time: "Orvo.<name>.<name>.<YYYYMMDD>".
*/
juce::String getDesktopNotificationIdentity (const juce::String& applicationName, juce::Time when);

} // namespace Orvo
