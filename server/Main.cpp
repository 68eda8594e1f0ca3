/*
    pelio_content_server: the API service of the reference content server.

        pelio_content_server --dir DIR --data FILE
            Generates (or reuses) the content in DIR/content, gives the data's
            accounts fresh passwords, listens on two free loopback ports (the
            API for nginx, the admin endpoint for tests) and writes them with
            the accounts into DIR/service.env. Serves until SIGTERM or SIGINT.

        pelio_content_server --free-ports N
            Prints N loopback ports that are free right now, one a line.

    scripts/content-server runs it together with nginx.
*/

#include "server/AccountStore.h"
#include "server/AdminService.h"
#include "server/ApiService.h"
#include "server/ContentStore.h"
#include "server/CrashStore.h"
#include "server/FaultRules.h"
#include "server/ReplyWriter.h"
#include "server/ServerData.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <iostream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    int fail (const juce::String& message)
    {
        std::cerr << "pelio_content_server: " << message << std::endl;
        return 1;
    }

    /** Binds N sockets at once so that the ports differ, then lets them go. */
    int printFreePorts (int count)
    {
        std::vector<int> sockets;

        for (int i = 0; i < count; ++i)
        {
            auto handle = ::socket (AF_INET, SOCK_STREAM, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            socklen_t length = sizeof (address);

            if (handle < 0 || ::bind (handle, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
                || ::getsockname (handle, reinterpret_cast<sockaddr*> (&address), &length) != 0)
                return fail ("no free port");

            sockets.push_back (handle);
            std::cout << ntohs (address.sin_port) << "\n";
        }

        for (auto handle : sockets)
            ::close (handle);

        return 0;
    }

    /** Written to a temporary name first, so that a reader never sees half of it. */
    bool writePrivateFile (const juce::File& file, const juce::String& text)
    {
        auto partial = file.getSiblingFile (file.getFileName() + ".part");
        partial.deleteFile();

        {
            juce::FileOutputStream out (partial);

            if (! out.openedOk())
                return false;

            ::chmod (partial.getFullPathName().toRawUTF8(), 0600);
            out.writeText (text, false, false, "\n");
            out.flush();

            if (out.getStatus().failed())
                return false;
        }

        return partial.moveFileTo (file);
    }

    int serve (const juce::File& folder, const juce::File& dataFile)
    {
        // Signals are taken by sigwait below; the worker threads must not receive them.
        sigset_t stopSignals;
        sigemptyset (&stopSignals);
        sigaddset (&stopSignals, SIGTERM);
        sigaddset (&stopSignals, SIGINT);
        sigaddset (&stopSignals, SIGHUP);
        pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);
        std::signal (SIGPIPE, SIG_IGN);

        server::ServerData data;
        juce::String error;

        if (! data.load (dataFile, error))
            return fail (error);

        std::cout << "Preparing content in " << folder.getChildFile ("content").getFullPathName() << std::endl;

        server::ContentStore content;

        if (! content.prepare (data, folder.getChildFile ("content"), error))
            return fail (error);

        server::AccountStore accounts;
        std::vector<std::string> passwords;

        if (! accounts.create (data.accounts, passwords, error))
            return fail (error);

        server::FaultRules faults;
        server::CrashStore crashes (folder.getChildFile ("crashes"));
        server::ApiService api (data, content, accounts, faults, crashes);
        server::AdminService admin (api, accounts, faults, crashes, folder.getChildFile ("logs/access.log"));

        auto apiPort = api.bind();
        auto adminPort = admin.bind();

        if (apiPort <= 0 || adminPort <= 0)
            return fail ("cannot listen on a loopback port");

        juce::String environment;
        environment << "API_PORT=" << apiPort << "\n"
                    << "ADMIN_PORT=" << adminPort << "\n";

        const char* roles[] = { "DEMO", "OTHER" };

        for (size_t i = 0; i < passwords.size() && i < 2; ++i)
            environment << roles[i] << "_USER=" << juce::String (accounts.getAccounts()[i]->spec.email) << "\n"
                        << roles[i] << "_PASSWORD=" << juce::String (passwords[i]) << "\n";

        std::thread apiThread ([&api] { api.run(); });
        std::thread adminThread ([&admin] { admin.run(); });

        if (! writePrivateFile (folder.getChildFile ("service.env"), environment))
        {
            std::cerr << "pelio_content_server: cannot write " << folder.getChildFile ("service.env").getFullPathName() << std::endl;
            ::kill (::getpid(), SIGTERM);
        }
        else
        {
            std::cout << "API service on 127.0.0.1:" << apiPort << ", admin endpoint on 127.0.0.1:" << adminPort << std::endl;
        }

        int signal = 0;
        sigwait (&stopSignals, &signal);
        std::cout << "Stopping (signal " << signal << ")" << std::endl;

        server::ReplyWriter::abortAll();
        api.stop();
        admin.stop();
        apiThread.join();
        adminThread.join();
        return 0;
    }
}

int main (int argc, char** argv)
{
    juce::File folder, dataFile;

    for (int i = 1; i < argc; ++i)
    {
        juce::String argument (argv[i]);
        auto hasValue = i + 1 < argc;

        if (argument == "--free-ports" && hasValue)
            return printFreePorts (juce::jlimit (1, 16, juce::String (argv[++i]).getIntValue()));

        if (argument == "--dir" && hasValue)
            folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (argument == "--data" && hasValue)
            dataFile = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else
            return fail ("usage: pelio_content_server --dir DIR --data FILE | --free-ports N");
    }

    if (folder == juce::File() || dataFile == juce::File())
        return fail ("usage: pelio_content_server --dir DIR --data FILE | --free-ports N");

    if (! folder.createDirectory())
        return fail ("cannot create " + folder.getFullPathName());

    auto result = serve (folder, dataFile);

    // The framework's singletons (the picture drawing's font cache among them) go before static destruction.
    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
    return result;
}
