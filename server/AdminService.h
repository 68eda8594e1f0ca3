#pragma once

#include "server/AccountStore.h"
#include "server/ApiService.h"
#include "server/CrashStore.h"
#include "server/FaultRules.h"
#include "server/RequestLog.h"

#include <memory>

namespace httplib
{
class Server;
}

namespace server
{

/**
    The admin endpoint for tests: plain HTTP on its own loopback port, which
    nginx does not forward to. All answers are JSON.

        GET /health                  {"status": "ok"}
        GET, POST, DELETE /faults    list, add (a rule object), clear the fault rules
        GET, DELETE /log             read, empty nginx's request log
        GET, DELETE /crashes         list, forget the crash uploads
        GET, POST /update            read, set {"version": ...} the update offer ("" = none)
        POST /sessions/end           end every session, as a server restart would

    bind(), run() and stop() are called by the main thread; requests run on
    the HTTP library's worker threads.
*/
class AdminService
{
public:
    AdminService (ApiService& api, AccountStore& accounts, FaultRules& faults, CrashStore& crashes, const juce::File& accessLog);
    ~AdminService();

    /** Listens on 127.0.0.1 on a free port; returns the port, or -1. */
    int bind();

    /** Serves until stop() is called. */
    void run();
    void stop();

private:
    ApiService& api;
    AccountStore& accounts;
    FaultRules& faults;
    CrashStore& crashes;
    RequestLog requestLog;
    std::unique_ptr<httplib::Server> http;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AdminService)
};

} // namespace server
