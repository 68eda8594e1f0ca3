#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace Orvo
{

/**
    What "quit the application" means, in one place.

    The application object, a headless client or a test installs a handler;
    whoever wants the application to end (the quit job, the self-updater) calls
    request(), which posts a call of the handler to the message thread. With no
    handler installed, the running JUCEApplication's systemRequestedQuit() is
    called instead, when there is one; otherwise the request is dropped.

    Any thread may call both functions. The handler runs on the message thread.
*/
class QuitRequest
{
public:
    /** Installs the handler; an empty function removes it. */
    static void setHandler (std::function<void()> handler);

    /** Posts a call of the handler (or of the application's systemRequestedQuit) to
        the message thread. The handler in force when the call runs is the one used.
    */
    static void request();

private:
    QuitRequest() = delete;
};

} // namespace Orvo
