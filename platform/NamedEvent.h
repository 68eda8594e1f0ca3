#pragma once

#include <juce_core/juce_core.h>

/**
    An event with a name, through which the processes of this user wake each
    other: the stand-in for a named event in the global namespace.

    Every object opened with the same name shares one event. pulse() wakes every
    object of that name, in any process of the user, that is waiting or waits
    later: each object reports each pulse that happened after it was opened once,
    and pulses that come while the object is busy are reported together as one.

    The event is a file in the user's named-events folder holding a pulse
    counter; a pulse increments it, and waiting objects watch the file with
    inotify and compare the counter with the last one they reported. The folder
    and the file must be the user's own, reachable by nobody else (checked on
    every open, links refused); otherwise the object is invalid and
    getOpenResult() says why. Nothing here waits without a limit on a lock that
    another process holds.

    One thread may wait on an object while any other thread pulses or
    interrupts it.
*/
class NamedEvent
{
public:
    //==============================================================================
    /** Opens the event, creating it when no process has yet. Check isValid(). */
    explicit NamedEvent (const juce::String& name);
    ~NamedEvent();

    /** False when the event could not be created or opened; such an object never wakes. */
    bool isValid() const noexcept;

    /** Why the event could not be opened, or ok. */
    juce::Result getOpenResult() const      { return openResult; }

    //==============================================================================
    /** Wakes every object of this name. Fails when the object is invalid, when the
        counter could not be written, or when another process kept the event locked
        for longer than a second.
    */
    juce::Result pulse();

    enum class WaitResult
    {
        pulsed,       // a pulse happened since the last report (or since opening)
        interrupted,  // interrupt() was called
        failed        // the object is invalid or the event's file went away
    };

    /** Blocks until a pulse that was not reported yet, or until interrupt(). */
    WaitResult wait();

    /** Ends the current or the next wait() with interrupted. */
    void interrupt();

    /** How many pulses the event has had since the folder was made, in all processes
        (0 for an invalid object). Never blocks.
    */
    juce::uint64 getPulseCount() const;

    //==============================================================================
    /** The time a pulse waits at most for another process to release the event. */
    static constexpr int lockLimitMilliseconds = 1000;

private:
    //==============================================================================
    juce::File path;
    juce::Result openResult { juce::Result::ok() };
    int file = -1;
    int watcher = -1;
    int interruption = -1;
    juce::uint64 lastReported = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NamedEvent)
};
