#include "services/GlobalNotifications.h"
#include "services/Logging.h"
#include "platform/NamedEvent.h"

#include <atomic>
#include <map>

namespace Orvo
{

/*  Each name has at most one sender and one receiver here; the maps are guarded
    by one lock, and receivers are stopped outside it.
*/
class GlobalNotifications::Impl
{
public:
    //==============================================================================
    class Sender  : public juce::Thread
    {
    public:
        explicit Sender (const juce::String& nameToUse)
            : juce::Thread ("GlobalNotifications::Impl::Sender"),
              name (nameToUse),
              event (nameToUse)
        {
            if (! event.isValid())
                log ("Cannot post the notification " + name + ": " + event.getOpenResult().getErrorMessage(), logError);
        }

        ~Sender() override
        {
            // The pulse itself is never cut short, only the wait that absorbs later posts.
            // A thread is never killed: it ends within the event's lock limit.
            signalThreadShouldExit();
            notify();
            stopThread (-1);
        }

        /** Starts a pulse unless one is running. Called with the channel's lock held. */
        void startPulse()
        {
            // A thread that has finished its pulse but not yet ended would swallow the start.
            if (isThreadRunning() && pulseEnded)
                waitForThreadToExit (-1);

            pulseEnded = false;
            startThread (juce::Thread::Priority::low);
        }

        void run() override
        {
            if (event.isValid())
            {
                auto result = event.pulse();

                if (result.failed())
                    log ("Failed to post the notification " + name + ": " + result.getErrorMessage(), logError);
                else
                    wait (500);
            }

            pulseEnded = true;
        }

    private:
        juce::String name;
        NamedEvent event;
        std::atomic<bool> pulseEnded { false };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Sender)
    };

    //==============================================================================
    class Recver  : public juce::Thread
    {
    public:
        Recver (const juce::String& nameToUse, std::function<void()> callbackToUse)
            : juce::Thread ("GlobalNotifications::Impl::Recver"),
              name (nameToUse),
              event (nameToUse),
              callback (std::move (callbackToUse))
        {
            if (! event.isValid())
                log ("Cannot listen for the notification " + name + ": " + event.getOpenResult().getErrorMessage(), logError);
            else if (callback != nullptr)
                startThread (juce::Thread::Priority::low);
        }

        ~Recver() override
        {
            // Ends the wait and the pause at once. The thread is never killed and never
            // freed while it runs: nothing it does can block for long.
            signalThreadShouldExit();
            event.interrupt();
            notify();

            if (! waitForThreadToExit (1000))
                log ("Notification receiver is slow to stop: " + name, logWarning);

            stopThread (-1);
        }

        void run() override
        {
            while (! threadShouldExit())
            {
                if (event.wait() != NamedEvent::WaitResult::pulsed || threadShouldExit())
                    break;

                juce::MessageManager::callAsync (callback);

                // One callback per pulse, even from an event that another process keeps pulsing.
                wait (1100);
            }
        }

    private:
        juce::String name;
        NamedEvent event;
        std::function<void()> callback;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Recver)
    };

    //==============================================================================
    ~Impl()
    {
        receivers.clear();
        senders.clear();
    }

    void post (const juce::String& name)
    {
        const juce::ScopedLock sl (lock);
        auto& sender = senders[name];

        if (sender == nullptr)
            sender = std::make_unique<Sender> (name);

        sender->startPulse();
    }

    void addListener (const juce::String& name, std::function<void()> callback)
    {
        auto receiver = std::make_unique<Recver> (name, std::move (callback));
        std::unique_ptr<Recver> replaced;

        {
            const juce::ScopedLock sl (lock);
            replaced = std::exchange (receivers[name], std::move (receiver));
        }
    }

    void removeListener (const juce::String& name)
    {
        std::unique_ptr<Recver> removed;

        {
            const juce::ScopedLock sl (lock);
            auto found = receivers.find (name);

            if (found == receivers.end())
                return;

            removed = std::move (found->second);
            receivers.erase (found);
        }
    }

private:
    juce::CriticalSection lock;
    std::map<juce::String, std::unique_ptr<Recver>> receivers;
    std::map<juce::String, std::unique_ptr<Sender>> senders;
};

//==============================================================================
GlobalNotifications::GlobalNotifications()
    : impl (std::make_unique<Impl>())
{
}

GlobalNotifications::~GlobalNotifications() = default;

void GlobalNotifications::post (const juce::String& name)
{
    impl->post (name);
}

void GlobalNotifications::addListener (const juce::String& name, std::function<void()> callback)
{
    impl->addListener (name, std::move (callback));
}

void GlobalNotifications::removeListener (const juce::String& name)
{
    impl->removeListener (name);
}

} // namespace Orvo
