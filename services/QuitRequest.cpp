/*
 * Holds one process-wide quit handler behind a lock; request() posts quitNow to the message
 * thread, which takes a copy of the handler and runs it, or otherwise asks the running
 * application, if any, to quit.
 */
#include "services/QuitRequest.h"

namespace Orvo
{

namespace
{
    juce::CriticalSection& getHandlerLock()
    {
        static juce::CriticalSection lock;
        return lock;
    }

    std::function<void()>& getHandler()
    {
        static std::function<void()> handler;
        return handler;
    }

    void quitNow()
    {
        // The handler is copied under the lock and run after the lock is released, so a setHandler
        // call on another thread never waits for the handler to finish.
        std::function<void()> handler;

        {
            const juce::ScopedLock sl (getHandlerLock());
            handler = getHandler();
        }

        if (handler)
        {
            handler();
            return;
        }

        if (auto* application = juce::JUCEApplicationBase::getInstance())
            application->systemRequestedQuit();
    }
} // namespace

void QuitRequest::setHandler (std::function<void()> handler)
{
    const juce::ScopedLock sl (getHandlerLock());
    getHandler() = std::move (handler);
}

void QuitRequest::request()
{
    juce::MessageManager::callAsync (quitNow);
}

} // namespace Orvo
