#include "cli/CommandLine.h"
#include "cli/CommandRunner.h"
#include "cli/PasswordPrompt.h"
#include "cli/ProgressLine.h"
#include "platform/FolderLock.h"
#include "platform/Locations.h"
#include "services/Logging.h"
#include "services/QuitRequest.h"

#include <csignal>
#include <cstdio>

/*  pelio-cli: the product manager without a window. The command runs on a
    message loop like the application's, since the manager and the session
    deliver everything on the message thread.
*/

namespace
{
CommandRunner* volatile activeRunner = nullptr;
volatile std::sig_atomic_t stopSignalled = 0;

extern "C" void stopOnSignal (int signalNumber)
{
    // A second signal ends the process at once.
    std::signal (signalNumber, SIG_DFL);
    stopSignalled = 1;

    if (auto* runner = activeRunner)
        runner->requestStop();
}

/** Every command changes files of the application data folder (the session, the
    last known state, the library's clean-ups): one process at a time works there.
*/
bool lockApplicationDataFolder (FolderLock& lock)
{
    auto ok = lock.acquire ([&lock]
                            { std::fputs (("pelio-cli: Another Orvo Pelio process is working on this folder ("
                                           + lock.getFolder().getFullPathName() + "); waiting for it to finish.\n")
                                              .toRawUTF8(),
                                          stderr); },
                            []
                            { return stopSignalled != 0; });

    if (! ok && lock.getError().isNotEmpty())
        std::fputs (("pelio-cli: Another Orvo Pelio process could not be kept out of this folder. " + lock.getError() + "\n").toRawUTF8(), stderr);

    return ok;
}

int runCommand (const CommandLine& commandLine, const juce::String& password)
{
    FolderLock folderLock (Locations::getApplicationDataFolder());
    ProgressLine output (ProgressLine::isStandardOutputTerminal());
    CommandRunner runner (commandLine, password, output);

    activeRunner = &runner;
    std::signal (SIGINT, stopOnSignal);
    std::signal (SIGTERM, stopOnSignal);

    if (! lockApplicationDataFolder (folderLock))
    {
        std::signal (SIGINT, SIG_DFL);
        std::signal (SIGTERM, SIG_DFL);
        activeRunner = nullptr;
        return stopSignalled != 0 ? CommandRunner::interrupted : CommandRunner::failed;
    }

    // An update started by the manager's update job ends this process the way
    // it ends the application.
    Orvo::QuitRequest::setHandler ([&runner]
                                   { runner.quitForUpdate(); });

    runner.start();

    if (! runner.hasEnded())
        juce::MessageManager::getInstance()->runDispatchLoop();

    Orvo::QuitRequest::setHandler ({});
    std::signal (SIGINT, SIG_DFL);
    std::signal (SIGTERM, SIG_DFL);
    activeRunner = nullptr;
    return runner.getExitCode();
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    auto commandLine = CommandLine::parse (arguments);

    if (commandLine.command == CommandLine::Command::help)
    {
        std::fputs (CommandLine::getHelpText().toRawUTF8(), stdout);
        return 0;
    }

    if (commandLine.error.isNotEmpty())
    {
        std::fputs (("pelio-cli: " + commandLine.error + "\nSee: pelio-cli --help\n").toRawUTF8(), stderr);
        return 2;
    }

    juce::String password;

    if (commandLine.command == CommandLine::Command::login)
    {
        if (! PasswordPrompt::read ("Password for " + commandLine.email + ": ", password) || password.isEmpty())
        {
            std::fputs ("pelio-cli: No password given.\n", stderr);
            return CommandRunner::failed;
        }
    }

    juce::MessageManager::getInstance();
    auto exitCode = runCommand (commandLine, password);
    password = {};

    Orvo::Logging::deleteInstance();
    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
    return exitCode;
}
