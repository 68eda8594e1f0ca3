/*
 * Runs the built application binary as child processes to check behaviour seen from outside. The
 * checks cover a second start beside a running instance, the lifetime of the named mutex, the
 * elevated helper switch with a digest-checked copy script, and a user who cannot write the shared
 * documents folder. RunningApplication keeps one instance alive for a scope and kills it when
 * destroyed. runApplication runs one process to completion and collects its output and exit code,
 * and CopyScript writes a script and builds the helper's arguments. An instance counts as up once
 * it holds the mutex and a log file contains "Uptime: ", and log files are counted only after that
 * point.
 */
#include "tests/app/AppTestSupport.h"

#include "app/PelioApplication.h"
#include "platform/Locations.h"
#include "platform/NamedMutex.h"
#include "services/ElevatedHelper.h"
#include "services/ElevatedScript.h"
#include "tests/support/ScopedUser.h"

#include <gtest/gtest.h>

using namespace test;

namespace
{
// The path is fixed at build time through PELIO_APP_BINARY. Every child process in this file
// starts from it, or from a copy of it in the user test.
const juce::File applicationBinary (PELIO_APP_BINARY);

// The log folder lies under the application data folder. Tests compare its file count before and
// after a run to show that a second process created no log of its own.
juce::File getLogFolder()
{
    return Locations::getApplicationDataFolder().getChildFile ("log");
}

// Counts only the files directly inside the log folder, not its subfolders.
int countLogFiles()
{
    return getLogFolder().getNumberOfChildFiles (juce::File::findFiles);
}

/** The application started as a child process in this test's sandbox. */
struct RunningApplication
{
    // The 0 stream flags tell juce::ChildProcess to capture neither standard output nor standard
    // error, so a long-lived instance's output is never read here.
    RunningApplication()
    {
        started = process.start (juce::StringArray { applicationBinary.getFullPathName() }, 0);
    }

    // Kills an instance that is still running so that a test leaves none behind. A process that
    // has already ended is left alone.
    ~RunningApplication()
    {
        if (process.isRunning())
            process.kill();
    }

    /** Waits until the instance holds its marker and has written its log header. */
    bool waitUntilRunning()
    {
        // Fails at once when the launch failed. Otherwise it polls through the message loop until
        // the process is alive, the named mutex exists and some log file holds the uptime header.
        // Waiting for the header means the instance has already created its log file, so later
        // counts of log files stay stable.
        return started && runMessagesUntil ([this]
                                            {
                                                // Both conditions are checked again on every poll,
                                                // so a process that dies during the wait makes each
                                                // later pass return false.
                                                if (! process.isRunning() || ! NamedMutex::exists (PelioApplication::mutexName))
                                                    return false;

                                                // Every file in the log folder is scanned, because
                                                // the log file's name is not known here.
                                                for (auto& file : getLogFolder().findChildFiles (juce::File::findFiles, false))
                                                    if (file.loadFileAsString().contains ("Uptime: "))
                                                        return true;

                                                return false; });
    }

    juce::ChildProcess process;
    // Stays false when the child could not be launched, and waitUntilRunning then returns false
    // without polling.
    bool started = false;
};

// Holds the outcome of a run to completion. exitCode stays -1 when the process could not start or
// had to be killed.
struct Finished
{
    int exitCode = -1;
    juce::String output;
};

// Puts the binary's own path first, then the given arguments. It waits through the message loop
// rather than blocking, and returns standard output and standard error together with the exit
// code.
Finished runApplication (const juce::StringArray& arguments)
{
    juce::ChildProcess process;
    juce::StringArray command { applicationBinary.getFullPathName() };
    command.addArray (arguments);

    Finished result;

    if (! process.start (command))
        return result;

    // A process that does not end by itself is a failure, not a hang.
    if (! runMessagesUntil ([&]
                            { return ! process.isRunning(); }))
    {
        // After the kill, exitCode stays -1 and the marker text shows up in the assertion messages
        // of the caller.
        process.kill();
        result.output = "(still running)";
        return result;
    }

    // The output is read only after the process has ended, so it is complete.
    result.output = process.readAllProcessOutput();
    result.exitCode = (int) process.getExitCode();
    return result;
}

/** A helper script that copies one file, and its command-line arguments. */
struct CopyScript
{
    // Writes the source file and builds an elevated script that copies it into the "copy"
    // subfolder. It saves the script text and asks makeCommand for a full helper command carrying
    // the digest of that same text.
    CopyScript()
    {
        writeFile (source, "copied bytes");
        Orvo::ElevatedScript script;
        script.addCopy (source, destination);
        auto text = script.getText().toStdString();
        writeFile (file, text);
        // The digest is taken from exactly the text written to the file, so the file and the
        // digest agree.
        auto command = Orvo::ElevatedHelper::makeCommand (applicationBinary, file, Orvo::ElevatedScript::getDigest (text));
        // The command's first element is dropped, because runApplication puts the binary path
        // first itself. Index 1 then holds the quoted script path that the tests inspect and
        // alter.
        command.remove (0);
        arguments = command;
    }

    juce::File folder = makeFolder ("elevated");
    juce::File source = folder.getChildFile ("source.txt");
    juce::File destination = folder.getChildFile ("copy/destination.txt");
    juce::File file = folder.getChildFile ("script.sh");
    juce::StringArray arguments;
};
} // namespace

//==============================================================================
TEST (ApplicationProcess, ASecondInstanceEndsSilentlyWhileTheFirstRuns)
{
    useContentServer();
    RunningApplication first;
    ASSERT_TRUE (first.waitUntilRunning());
    // Counted only after the first instance is fully up, so its own logging does not change the
    // count during the second run.
    auto logFiles = countLogFiles();

    // An empty argument list makes this a plain second start of the application.
    auto second = runApplication ({});

    EXPECT_EQ (0, second.exitCode);
    // A debug build of the framework names its version at start; nothing else may be said.
    auto lines = juce::StringArray::fromLines (second.output.trim());
    // Removes exactly one banner line, built from the framework's version macros. Any other
    // non-empty line from the second instance makes the next check fail.
    lines.removeString ("JUCE v" JUCE_STRINGIFY (JUCE_MAJOR_VERSION) "." JUCE_STRINGIFY (JUCE_MINOR_VERSION) "." JUCE_STRINGIFY (JUCE_BUILDNUMBER));
    lines.removeEmptyStrings();
    EXPECT_TRUE (lines.isEmpty()) << second.output;
    // An unchanged count means the second instance created no log file.
    EXPECT_EQ (logFiles, countLogFiles());
    EXPECT_TRUE (first.process.isRunning());
    // The second instance's exit did not take the first instance's mutex away.
    EXPECT_TRUE (NamedMutex::exists (PelioApplication::mutexName));
}

TEST (ApplicationProcess, TheMarkerExistsOnlyWhileAnInstanceRuns)
{
    useContentServer();
    // Checked before any instance starts, so a mutex left over from an earlier test fails here.
    EXPECT_FALSE (NamedMutex::exists (PelioApplication::mutexName));
    {
        RunningApplication first;
        ASSERT_TRUE (first.waitUntilRunning());
        EXPECT_TRUE (NamedMutex::exists (PelioApplication::mutexName));
        // The process is killed rather than asked to quit, so the mutex must vanish even when no
        // shutdown code of the application runs.
        first.process.kill();
        // Waits for the kill to take effect before the destructor and the final check. The result
        // of the wait is not asserted.
        runMessagesUntil ([&]
                          { return ! first.process.isRunning(); });
    }
    EXPECT_FALSE (NamedMutex::exists (PelioApplication::mutexName));
}

TEST (ApplicationProcess, TheElevatedCopyRunsItsScriptAlsoWhileAnInstanceRuns)
{
    useContentServer();

    // The same helper run happens once alone and once beside a running instance, so the
    // single-instance check must not turn the helper away.
    for (auto withInstance : { false, true })
    {
        SCOPED_TRACE (withInstance ? "with an instance running" : "alone");
        // Declared inside the loop so that the instance from the second pass is killed at the end
        // of that pass.
        std::unique_ptr<RunningApplication> instance;

        if (withInstance)
        {
            instance = std::make_unique<RunningApplication>();
            ASSERT_TRUE (instance->waitUntilRunning());
        }

        CopyScript script;
        // makeCommand hands over the script path in quotes. The next test relies on the unquoted
        // form being refused.
        ASSERT_TRUE (script.arguments[1].startsWithChar ('"'));
        auto logFiles = countLogFiles();

        auto helper = runApplication (script.arguments);

        EXPECT_EQ (0, helper.exitCode) << helper.output;
        EXPECT_EQ (juce::String ("copied bytes"), script.destination.loadFileAsString());
        // The helper creates no log file of its own, alone or beside an instance.
        EXPECT_EQ (logFiles, countLogFiles());

        if (instance != nullptr)
        {
            EXPECT_TRUE (instance->process.isRunning());
        }
    }
}

TEST (ApplicationProcess, TheElevatedSwitchWithoutAQuotedPathRunsNothing)
{
    CopyScript script;
    // A copy of valid arguments with only the script path unquoted. The digest is still correct,
    // so only the quoting decides the outcome.
    auto unquoted = script.arguments;
    unquoted.set (1, script.file.getFullPathName());

    // Two refused forms are tried: the switch with no parameters at all, and the full arguments
    // with an unquoted path.
    for (auto& arguments : { juce::StringArray { Orvo::ElevatedHelper::commandLineSwitch }, unquoted })
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        auto helper = runApplication (arguments);
        // Each refusal ends with exit code 1. It copies nothing, takes no mutex and does not even
        // create the log folder.
        EXPECT_EQ (1, helper.exitCode);
        EXPECT_FALSE (script.destination.exists());
        EXPECT_FALSE (NamedMutex::exists (PelioApplication::mutexName));
        EXPECT_FALSE (getLogFolder().exists());
    }
}

//==============================================================================
TEST (ApplicationProcess, WithoutWriteAccessToTheSharedDocumentsTheUserIsToldAndNoSignInStarts)
{
    // Creating a user and handing files to root with chown both need root rights, so other runs
    // skip this test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a user";

    useContentServer();
    ScopedUser user;
    ASSERT_TRUE (user.isValid());

    // The user's own sandbox, with a shared documents folder that only root may write.
    auto root = juce::File ("/tmp").getNonexistentChildFile ("pelio-app-user-", {}, false);
    ASSERT_TRUE (root.createDirectory());
    ASSERT_TRUE (user.giveOwnership (root));
    auto shared = root.getChildFile ("Documents/Orvo");
    ASSERT_TRUE (shared.createDirectory());
    // Documents and its child folder go to root with mode 0755. The test user owns the sandbox but
    // can only read the shared folder, not write to it.
    ASSERT_EQ (0, ::chown (shared.getParentDirectory().getFullPathName().toRawUTF8(), 0, 0));
    ASSERT_EQ (0, ::chown (shared.getFullPathName().toRawUTF8(), 0, 0));
    ASSERT_EQ (0, ::chmod (shared.getFullPathName().toRawUTF8(), 0755));

    // The user runs its own executable copy inside its own sandbox, not the binary in the build
    // tree.
    auto copy = root.getChildFile ("orvo-pelio");
    ASSERT_TRUE (applicationBinary.copyFileTo (copy));
    ASSERT_TRUE (user.giveOwnership (copy));
    ASSERT_EQ (0, ::chmod (copy.getFullPathName().toRawUTF8(), 0755));

    // This is the user's log folder below HOME, which is set to the sandbox root below. The test
    // reads it after the run.
    auto logFolder = root.getChildFile (".config/Orvo/pelio/log");
    // The shell starts the application ($1) in the background with a 60-second limit. It then
    // polls the log folder ($2) up to 600 times, 0.1 s apart, which is about a minute, for the
    // write-access message. It waits one more second, kills the application and exits 0 whatever
    // happened.
    auto script = "timeout 60 \"$1\" & pid=$!; "
                  "for i in $(seq 600); do grep -qs 'No write access' \"$2\"/* && break; sleep 0.1; done; "
                  "sleep 1; kill $pid; wait $pid; exit 0";

    auto& server = ContentServer::get();
    juce::String output;
    // xvfb-run -a provides a virtual display on a free number. The "sh" after the script becomes
    // $0, so the copied binary and the log folder arrive as $1 and $2. The environment points the
    // application at the sandbox, the test server and its certificate bundle.
    auto exitCode = user.run ({ "xvfb-run", "-a", "sh", "-c", script, "sh", copy.getFullPathName(), logFolder.getFullPathName() },
                              { "PELIO_ROOT=" + root.getFullPathName(), "PELIO_SERVER_URL=" + server.baseUrl, "PELIO_AUTH_URL=" + server.authUrl, "PELIO_CA_BUNDLE=" + server.caFile, "HOME=" + root.getFullPathName() },
                              &output);

    juce::String log;

    for (auto& file : logFolder.findChildFiles (juce::File::findFiles, false))
        log += file.loadFileAsString();

    // The sandbox is deleted before the expectations, so a failing check does not leave it in
    // /tmp. The log text was read into memory first.
    root.deleteRecursively();

    EXPECT_EQ (0, exitCode) << output;
    EXPECT_TRUE (log.contains ("No write access to public documents folder: " + shared.getFullPathName())) << log;
    // No update check and no request to the login or update paths means the write-access failure
    // stopped the start before sign-in.
    EXPECT_FALSE (log.contains ("Checking for updates of Orvo Pelio"));
    EXPECT_TRUE (requestsTo ("/login/").empty());
    EXPECT_TRUE (requestsTo ("/update/").empty());
}
