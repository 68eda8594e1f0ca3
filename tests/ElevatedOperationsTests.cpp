/*
 * Checks that file requests needing root go through a single elevated step that runs only the
 * script it was given. The early tests cover the building blocks: a quoted word reaches the shell
 * unchanged; the helper switch is recognised only in its exact form; and a script whose digest
 * does not match is refused. The operation-set tests point PELIO_ELEVATE at a test launcher, which
 * writes one line to the PELIO_TEST_ELEVATE_LOG file for each call, so each test can count how
 * often the launcher started. The fixture cases run a probe as a freshly created user and give a
 * set-user-id copy of that launcher root's rights.
 */
#include "platform/ElevatedProcess.h"
#include "platform/Locations.h"
#include "services/ElevatedHelper.h"
#include "services/ElevatedOperationSet.h"
#include "services/ElevatedScript.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScopedUser.h"
#include "tests/support/SystemCommand.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include "services/Json.h"
#include <sys/stat.h>

#include <optional>

using Orvo::ElevatedHelper;
using Orvo::ElevatedOperationSet;
using Orvo::ElevatedScript;
using test::ScopedEnvironment;

namespace
{
    /** Names that would change a script that did not quote them. */
    const char* const hostileNames[] = {
        "it's \"quoted\"",
        "'",
        "two  spaces\tand a tab",
        "$HOME and ${PATH}",
        "$(touch PWNED-dollar)",
        "`touch PWNED-backtick`",
        "line\nbreak",
        "-rf",
        "--help",
        "; touch PWNED-semicolon #",
        "* ? [a]",
        "back\\slash \\' \\\"",
        "\xc3\xbc" "n" "\xc3\xaf" "c" "\xc3\xb8" "de \xe2\x9c\x93",
        "~",
        ".hidden"
    };

    // Decodes the raw bytes as UTF-8, so the non-ASCII entry becomes the intended characters; both
    // the files written and the expected names go through this, so the two sides compare equal.
    juce::String hostile (const char* name)
    {
        return juce::String::fromUTF8 (name);
    }

    /** A child by its exact name: getChildFile would take "~" for the home folder. */
    juce::File childOf (const juce::File& folder, const juce::String& name)
    {
        // Joins the folder and name with a single slash and nothing else, so each hostile name
        // stays one component under the folder, including ".hidden", "-rf" and the one with a line
        // break.
        return juce::File (folder.getFullPathName() + "/" + name);
    }

    int ownerOf (const juce::File& path)
    {
        // lstat reports a link's own owner rather than its target's; -1 for a path that cannot be
        // examined, which never equals root's 0 or a user's id.
        struct stat info {};
        return lstat (path.getFullPathName().toRawUTF8(), &info) == 0 ? (int) info.st_uid : -1;
    }

    juce::StringArray sorted (juce::StringArray names)
    {
        // The array is taken by value, so the caller's copy keeps its own order; false means the
        // sort is case-sensitive.
        names.sort (false);
        return names;
    }

    /** Files a hostile name would have made if it had been run rather than used. */
    juce::StringArray strayFiles (const juce::File& folder)
    {
        juce::StringArray found;

        // Searches the folder and all its subfolders; every hostile name that would run a command
        // creates a file whose name starts with PWNED, so any match means a name was run instead
        // of used as data.
        for (auto& file : folder.findChildFiles (juce::File::findFiles, true, "PWNED*"))
            found.add (file.getFullPathName());

        return found;
    }

    /** Whether the test's folder holds a folder made for an elevated step. */
    bool hasScriptFolders (const juce::File& temporaryFolder)
    {
        // Searches only the folder's direct children; an empty result means every folder made for
        // an elevated step was removed afterwards.
        return ! temporaryFolder.findChildFiles (juce::File::findFilesAndDirectories, false, "pelio-elevated-*").isEmpty();
    }

    juce::StringArray readLog (const juce::File& log)
    {
        // trimEnd removes the last line break, so a log with n calls yields n lines rather than n
        // plus a trailing empty one.
        return juce::StringArray::fromLines (log.loadFileAsString().trimEnd());
    }
}

//==============================================================================
TEST (ElevatedScript, QuotedWordsMeanExactlyTheirText)
{
    // Whatever a name might run, it would run here.
    auto folder = test::makeFolder ("quoting");
    // Saved so it can be restored; while the shell runs, the test folder is the working directory,
    // so any file a name manages to create lands where strayFiles looks.
    auto previousFolder = juce::File::getCurrentWorkingDirectory();
    folder.setAsCurrentWorkingDirectory();

    // For each name, sh runs printf '%s' with the quoted word as its only argument; with exact
    // quoting it prints the name byte for byte and exits 0, e.g. "$(touch PWNED-dollar)" comes
    // back as that text and touch never runs.
    for (auto* name : hostileNames)
    {
        juce::String output;
        auto exitCode = test::runCommand ({ "/bin/sh", "-c", "printf '%s' " + ElevatedScript::quote (hostile (name)) }, &output);

        EXPECT_EQ (exitCode, 0) << name;
        EXPECT_EQ (output, hostile (name)) << name;
    }

    // Restored before the check, so tests that run later do not start inside this folder.
    previousFolder.setAsCurrentWorkingDirectory();
    EXPECT_TRUE (strayFiles (folder).isEmpty()) << strayFiles (folder).joinIntoString ("\n");
}

TEST (ElevatedHelper, HelperModeNeedsExactlyTheSwitchThenThePathThenTheDigest)
{
    // Sixty-four lowercase characters, the length of a SHA-256 digest in hex; the cases below
    // refuse both 63 characters and the uppercase form.
    const auto digest = juce::String::repeatedString ("a", 64);
    // The space means only the double-quoted form keeps this one argument.
    const juce::String path ("/tmp/a b/operations.sh");

    struct Case
    {
        juce::StringArray arguments;
        bool isRequest;
    };

    // Only the first row is a request: the switch alone as the first argument, then an absolute
    // path wrapped in double quotes, then the digest, and nothing after it. Each other row breaks
    // one of these: a prefix, suffix or merged argument, a missing or altered digest, a relative,
    // empty or inner-quoted path, or an extra argument.
    const Case cases[] = {
        { { "--elevatedfilecopy", path.quoted(), digest },                          true },
        { { "--elevatedfilecopy", path, digest },                                   false },   // not quoted
        { { "--elevatedfilecopy", path.quoted() },                                  false },   // no digest
        { { "--elevatedfilecopy", path.quoted(), digest.substring (1) },            false },
        { { "--elevatedfilecopy", path.quoted(), digest.toUpperCase() },            false },
        { { "--elevatedfilecopy", path.quoted(), digest, "more" },                  false },
        { { "--elevatedfilecopy", "\"relative/operations.sh\"", digest },           false },
        { { "--elevatedfilecopy", "\"/with\"quote\"", digest },                      false },
        { { "--elevatedfilecopy", "\"\"", digest },                                  false },
        { { "--elevatedfilecopyx", path.quoted(), digest },                         false },
        { { " --elevatedfilecopy", path.quoted(), digest },                         false },
        { { "--elevatedfilecopy " + path.quoted(), digest },                        false },
        { { "--other", "--elevatedfilecopy", path.quoted(), digest },               false },
        { { "--name=x--elevatedfilecopy", path.quoted(), digest },                  false },
        { {},                                                                       false },
    };

    for (auto& c : cases)
    {
        auto request = ElevatedHelper::parseArguments (c.arguments);
        EXPECT_EQ (request.has_value(), c.isRequest) << c.arguments.joinIntoString (" ");

        // When accepted, the surrounding quotes are stripped: the script's path equals the
        // unquoted path.
        if (request.has_value())
        {
            EXPECT_EQ (request->script.getFullPathName(), path);
            EXPECT_EQ (request->sha256, digest);
        }
    }
}

namespace
{
    /** Runs the helper's entry point as main() would, with the given arguments after the program. */
    std::optional<int> runAsMain (const juce::StringArray& arguments)
    {
        // The first element plays the role of argv[0]; runIfRequested gets the same argc/argv pair
        // that main receives.
        std::vector<std::string> strings { "/opt/pelio" };

        for (auto& argument : arguments)
            strings.push_back (argument.toStdString());

        // The pointers point into strings, which is not changed after this point, so they stay
        // valid until the call returns.
        std::vector<const char*> argv;

        for (auto& string : strings)
            argv.push_back (string.c_str());

        // An empty optional means the arguments are not a helper request; otherwise the value is
        // the helper's exit code.
        return ElevatedHelper::runIfRequested ((int) argv.size(), argv.data());
    }
}

TEST (ElevatedHelper, RunsOnlyTheScriptItWasAskedForAndEndsWithItsResult)
{
    auto folder = test::makeFolder ("helper mode");
    auto script = folder.getChildFile ("operations.sh");
    auto made = folder.getChildFile ("made");
    // The script's only job is to make one folder, so made.exists() shows whether it ran; the
    // digest is taken from exactly the text written to the file.
    auto text = ("mkdir -- " + ElevatedScript::quote (made.getFullPathName()) + "\n").toStdString();
    test::writeFile (script, text);
    auto digest = ElevatedScript::getDigest (text);

    // The command has four items: program, switch, quoted script path and digest. Dropping the
    // program leaves the argument list that main would see after argv[0].
    auto command = ElevatedHelper::makeCommand (juce::File ("/opt/pelio"), script, digest);
    ASSERT_EQ (command.size(), 4);
    EXPECT_EQ (command[0], "/opt/pelio");
    command.remove (0);

    // Arguments that merely hold the switch start nothing: the process is not the helper.
    for (auto& arguments : { juce::StringArray { "--other", "--elevatedfilecopy", script.getFullPathName().quoted(), digest },
                             juce::StringArray { "--name=x--elevatedfilecopy " + script.getFullPathName().quoted(), digest },
                             juce::StringArray { "--elevatedfilecopy " + script.getFullPathName().quoted() + " " + digest } })
    {
        // An empty result means the process carries on as the ordinary program; made stays absent,
        // so nothing was run.
        EXPECT_FALSE (runAsMain (arguments).has_value()) << arguments.joinIntoString (" ");
        EXPECT_FALSE (made.exists()) << arguments.joinIntoString (" ");
    }

    // The switch in its place makes the helper, which refuses what it cannot use.
    EXPECT_EQ (runAsMain ({ "--elevatedfilecopy", script.getFullPathName(), digest }), std::optional<int> (1));
    // Each refusal returns 1 without running the script. This line has no digest; the next names a
    // missing file; the one after gives the digest of the text plus a space.
    EXPECT_EQ (runAsMain ({ "--elevatedfilecopy", script.getFullPathName().quoted() }), std::optional<int> (1));
    EXPECT_EQ (runAsMain ({ "--elevatedfilecopy", folder.getChildFile ("missing.sh").getFullPathName().quoted(), digest }), std::optional<int> (1));
    EXPECT_EQ (runAsMain ({ "--elevatedfilecopy", script.getFullPathName().quoted(), ElevatedScript::getDigest (text + " ") }), std::optional<int> (1));
    EXPECT_FALSE (made.exists());

    // The exact command from makeCommand passes every check, and mkdir succeeds, so the result is
    // 0.
    EXPECT_EQ (runAsMain (command), std::optional<int> (0));
    EXPECT_TRUE (made.isDirectory());

    // mkdir fails now that the folder exists.
    EXPECT_EQ (runAsMain (command), std::optional<int> (1));
}

TEST (ElevatedHelper, AChangedScriptIsNeverRun)
{
    auto folder = test::makeFolder ("changed script");
    auto script = folder.getChildFile ("operations.sh");
    auto wanted = folder.getChildFile ("wanted");
    auto planted = folder.getChildFile ("planted");
    auto text = ("mkdir -- " + ElevatedScript::quote (wanted.getFullPathName()) + "\n").toStdString();
    // The digest of the intended text; none of the three variants below writes that text.
    auto digest = ElevatedScript::getDigest (text);

    // Same length, or longer, or a link to another script: none of them runs.
    auto changed = ("mkdir -- " + ElevatedScript::quote (planted.getFullPathName()) + "\n").toStdString();
    // Holds the changed script, so that variant 2 can link to it.
    auto other = folder.getChildFile ("other.sh");
    test::writeFile (other, changed);

    // Variant 0 replaces the text, variant 1 keeps the intended text and appends a second mkdir,
    // and variant 2 makes the script a link to other.sh.
    for (int variant = 0; variant < 3; ++variant)
    {
        // Cleared first, so each variant starts without a file and createSymbolicLink can make the
        // link.
        script.deleteFile();

        if (variant == 0)
            test::writeFile (script, changed);
        else if (variant == 1)
            test::writeFile (script, text + "mkdir -- " + ElevatedScript::quote (planted.getFullPathName()).toStdString() + "\n");
        else
            ASSERT_TRUE (other.createSymbolicLink (script, true));

        // The check is made both in this process and through the command that ElevatedProcess
        // builds. Both must return 1, and neither folder may exist, so the refusal happens before
        // any line of the script runs.
        EXPECT_EQ (ElevatedHelper::perform ({ script, digest }), 1) << variant;
        EXPECT_EQ (ElevatedProcess::runAndWait (ElevatedProcess::getScriptCommand (script, digest)), 1) << variant;
        EXPECT_FALSE (planted.exists()) << variant;
        EXPECT_FALSE (wanted.exists()) << variant;
    }

    // The script as written runs both ways, trailing line breaks and all.
    script.deleteFile();
    // The trailing line breaks are part of the hashed text, so the digest must include them for
    // the script to run.
    test::writeFile (script, text + "\n\n");
    auto digestWithBreaks = ElevatedScript::getDigest (text + "\n\n");

    EXPECT_EQ (ElevatedHelper::perform ({ script, digestWithBreaks }), 0);
    EXPECT_TRUE (wanted.isDirectory());
    // Removed between the two runs; otherwise the second mkdir would fail and return 1.
    wanted.deleteFile();
    EXPECT_EQ (ElevatedProcess::runAndWait (ElevatedProcess::getScriptCommand (script, digestWithBreaks)), 0);
    EXPECT_TRUE (wanted.isDirectory());
}

//==============================================================================
TEST (ElevatedOperations, RequestsThatNeedNoRightsNeverReachTheLauncher)
{
    auto folder = test::makeFolder ("no rights needed");
    auto log = folder.getChildFile ("launcher.log");
    // The launcher is the logging test launcher, so a missing log shows it was never started.
    ScopedEnvironment launcher ("PELIO_ELEVATE", PELIO_TEST_ELEVATE);
    ScopedEnvironment launcherLog ("PELIO_TEST_ELEVATE_LOG", log.getFullPathName().toRawUTF8());

    test::writeFile (folder.getChildFile ("old.txt"), "old");
    test::writeFile (folder.getChildFile ("old tree/a/b.txt"), "b");
    test::writeFile (folder.getChildFile ("source.txt"), "new contents");
    test::writeFile (folder.getChildFile ("replaced.txt"), "old contents");
    test::writeFile (folder.getChildFile ("source tree/x/y.txt"), "y");
    test::writeFile (folder.getChildFile ("merged/kept.txt"), "kept");
    test::writeFile (folder.getChildFile ("moving.txt"), "moving");
    test::writeFile (folder.getChildFile ("moving tree/z.txt"), "z");

    // Covers each kind of request: deletion of a file, of a tree and of a missing path; nested
    // creation; a copy over an existing file; a copy that merges one tree into another; and moves
    // into parents that do not exist yet.
    ElevatedOperationSet operations;
    operations.requestDeletion (folder.getChildFile ("old.txt"));
    operations.requestDeletion (folder.getChildFile ("old tree"));
    operations.requestDeletion (folder.getChildFile ("never there"));
    operations.requestFolderCreation (folder.getChildFile ("new/nested"));
    operations.requestCopy (folder.getChildFile ("source.txt"), folder.getChildFile ("replaced.txt"));
    operations.requestCopy (folder.getChildFile ("source tree"), folder.getChildFile ("merged"));
    operations.requestMove (folder.getChildFile ("moving.txt"), folder.getChildFile ("far/away/moved.txt"));
    operations.requestMove (folder.getChildFile ("moving tree"), folder.getChildFile ("far/tree"));

    // Every request succeeds with the test's own rights, so execute returns done without an
    // elevated step.
    EXPECT_EQ (operations.execute (true), ElevatedOperationSet::done);
    EXPECT_FALSE (log.exists()) << "the launcher was started";

    EXPECT_FALSE (folder.getChildFile ("old.txt").exists());
    EXPECT_FALSE (folder.getChildFile ("old tree").exists());
    EXPECT_TRUE (folder.getChildFile ("new/nested").isDirectory());
    EXPECT_EQ (folder.getChildFile ("replaced.txt").loadFileAsString(), "new contents");
    // The merge keeps the file already at the destination, and a copy leaves its source in place.
    EXPECT_EQ (folder.getChildFile ("merged/x/y.txt").loadFileAsString(), "y");
    EXPECT_EQ (folder.getChildFile ("merged/kept.txt").loadFileAsString(), "kept");
    EXPECT_TRUE (folder.getChildFile ("source tree/x/y.txt").existsAsFile());
    EXPECT_EQ (folder.getChildFile ("far/away/moved.txt").loadFileAsString(), "moving");
    EXPECT_EQ (folder.getChildFile ("far/tree/z.txt").loadFileAsString(), "z");
    EXPECT_FALSE (folder.getChildFile ("moving.txt").exists());
    EXPECT_FALSE (folder.getChildFile ("moving tree").exists());

    // An empty set returns done and starts no launcher.
    EXPECT_EQ (ElevatedOperationSet().execute (false), ElevatedOperationSet::done);
    EXPECT_FALSE (log.exists());
}

TEST (ElevatedOperations, TheResultTellsHowTheElevatedStepEnded)
{
    struct Case
    {
        const char* name;
        const char* launcher;   // nullptr: the test launcher
        const char* mode;
        bool relaunchSelf;
        int expected;
    };

    // In every case, a copy from a missing source fails even with root's rights, and the mode
    // variable sets how the test launcher behaves. Per the case names, a launcher that reports
    // success without doing the work still gives elevatedStepFailed. A declined request gives
    // declined. A launcher that cannot run the step, or a launcher path that does not exist, gives
    // couldNotStart.
    const Case cases[] = {
        { "failing step, relaunched",  nullptr,                     "",            true,  ElevatedOperationSet::elevatedStepFailed },
        { "failing step, shell",       nullptr,                     "",            false, ElevatedOperationSet::elevatedStepFailed },
        { "success, nothing done",     nullptr,                     "pretend",     true,  ElevatedOperationSet::elevatedStepFailed },
        { "success, nothing done, sh", nullptr,                     "pretend",     false, ElevatedOperationSet::elevatedStepFailed },
        { "declined",                  nullptr,                     "decline",     true,  ElevatedOperationSet::declined },
        { "launcher cannot run it",    nullptr,                     "unavailable", true,  ElevatedOperationSet::couldNotStart },
        { "no launcher",               "/nonexistent/pelio-elevate", "",           false, ElevatedOperationSet::couldNotStart },
    };

    for (auto& c : cases)
    {
        auto folder = test::makeFolder ("results");
        auto log = folder.getChildFile ("launcher.log");
        // The scoped variables are restored at the end of each iteration, so no case's mode
        // carries over into the next.
        ScopedEnvironment launcher ("PELIO_ELEVATE", c.launcher != nullptr ? c.launcher : PELIO_TEST_ELEVATE);
        ScopedEnvironment launcherLog ("PELIO_TEST_ELEVATE_LOG", log.getFullPathName().toRawUTF8());
        ScopedEnvironment mode ("PELIO_TEST_ELEVATE_MODE", c.mode);

        // Fails with any rights: the source does not exist.
        ElevatedOperationSet operations;
        operations.requestCopy (folder.getChildFile ("missing"), folder.getChildFile ("copy"));
        operations.requestFolderCreation (folder.getChildFile ("made"));

        EXPECT_EQ (operations.execute (c.relaunchSelf), c.expected) << c.name;
        EXPECT_TRUE (folder.getChildFile ("made").isDirectory()) << c.name;
        EXPECT_FALSE (folder.getChildFile ("copy").exists()) << c.name;
        // The script folder must be gone in every outcome, including declined and couldNotStart.
        EXPECT_FALSE (hasScriptFolders (Locations::getTemporaryFolder())) << c.name << ": the script was left behind";

        // Only the test launcher writes a log: exactly one line means it was started once, even
        // when the step fails. The missing launcher writes nothing, so it is not checked.
        if (c.launcher == nullptr)
        {
            EXPECT_EQ (readLog (log).size(), 1) << c.name;
        }
    }
}

//==============================================================================
namespace
{
    /**
        The elevated cases: a probe runs the operations as a user without rights, and
        the launcher (installed set-user-id root, as pkexec is) gives the elevated step
        root's rights.
    */
    class ElevatedOperationsAsUser  : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // ScopedUser is valid only when a user could be created, which needs root; the test
            // stops here otherwise.
            ASSERT_TRUE (user.isValid()) << "these cases create a user and need root";

            base = test::makeFolder ("elevated");
            userRoot = base.getChildFile ("user root");
            userFiles = base.getChildFile ("user files");
            protectedFolder = base.getChildFile ("protected");
            log = base.getChildFile ("launcher.log");

            // Created as root, so each starts out root's; only userRoot is handed over at once,
            // and the user files only after they are written.
            for (auto f : { userRoot, userFiles, protectedFolder })
                f.createDirectory();

            ASSERT_TRUE (user.giveOwnership (userRoot));

            auto launcherFolder = base.getChildFile ("launcher");
            launcherFolder.createDirectory();
            launcher = launcherFolder.getChildFile ("pelio_test_elevate");
            ASSERT_TRUE (juce::File (PELIO_TEST_ELEVATE).copyFileTo (launcher));
            // Mode 04755 is set-user-id plus rwxr-xr-x. The copy is owned by root, so when the
            // user runs it, it runs with root's rights.
            ASSERT_EQ (chmod (launcher.getFullPathName().toRawUTF8(), 04755), 0);
        }

        void TearDown() override
        {
            // Removes the set-user-id copy after each case.
            launcher.deleteFile();
        }

        /** Makes the user files' folder and everything in it the user's. */
        void handOverUserFiles()
        {
            // Called after the test writes its files as root, so that everything written so far
            // becomes the user's.
            ASSERT_TRUE (user.giveOwnership (userFiles));
        }

        /** Runs the requests (a JSON document) as the user; returns the result code. */
        int execute (const nlohmann::json& requests, bool relaunchSelf, const juce::StringArray& extraEnvironment = {})
        {
            // Each call gets a new "run" folder, so a loop that executes twice does not reuse the
            // previous requests file.
            auto folder = base.getChildFile ("requests").getNonexistentChildFile ("run", {}, false);
            folder.createDirectory();
            auto file = folder.getChildFile ("requests.json");
            auto text = requests.dump();
            file.replaceWithData (text.data(), text.size());
            // Handing the folder to the user lets the probe, running as that user, read the
            // requests.
            EXPECT_TRUE (user.giveOwnership (folder));

            juce::String output;
            // PELIO_ROOT points at userRoot; the tests then look under its tmp folder for leftover
            // script folders.
            juce::StringArray environment { "PELIO_ROOT=" + userRoot.getFullPathName(),
                                            "PELIO_ELEVATE=" + launcher.getFullPathName(),
                                            "PELIO_TEST_ELEVATE_LOG=" + log.getFullPathName() };
            environment.addArray (extraEnvironment);

            // The last argument picks relaunchSelf ("relaunch") or the shell path ("shell").
            auto exitCode = user.run ({ PELIO_TEST_PROBE, "elevated", file.getFullPathName(), relaunchSelf ? "relaunch" : "shell" },
                                      environment, &output);
            EXPECT_EQ (exitCode, 0) << output;

            EXPECT_TRUE (strayFiles (folder).isEmpty()) << strayFiles (folder).joinIntoString ("\n");
            return output.trim().getIntValue();
        }

        static std::string path (const juce::File& file)
        {
            return file.getFullPathName().toStdString();
        }

        test::ScopedUser user;
        juce::File base, userRoot, userFiles, protectedFolder, log, launcher;
    };
}

TEST_F (ElevatedOperationsAsUser, OnlyTheRequestsThatFailWithoutRightsAreElevatedInOneStep)
{
    // The two passes use separate subfolders named after the mode, so the second pass starts
    // clean.
    for (auto relaunchSelf : { true, false })
    {
        auto mine = userFiles.getChildFile (relaunchSelf ? "relaunched" : "shell");
        auto theirs = protectedFolder.getChildFile (relaunchSelf ? "relaunched" : "shell");
        test::writeFile (mine.getChildFile ("old.txt"), "old");
        test::writeFile (mine.getChildFile ("a.txt"), "a");
        test::writeFile (mine.getChildFile ("b.txt"), "b");
        test::writeFile (mine.getChildFile ("c.txt"), "c");
        test::writeFile (theirs.getChildFile ("old.txt"), "old");
        // Gives the user ownership of the files the test wrote as root.
        handOverUserFiles();
        // Deleted so the count below covers only this pass.
        log.deleteFile();

        // Each kind of request has one path the user can handle alone and one under the root-owned
        // protected folder.
        nlohmann::json requests {
            { "delete", { path (mine.getChildFile ("old.txt")), path (theirs.getChildFile ("old.txt")) } },
            { "create", { path (mine.getChildFile ("new")), path (theirs.getChildFile ("new")) } },
            { "copy", nlohmann::json::array ({ { path (mine.getChildFile ("a.txt")), path (mine.getChildFile ("copies/a.txt")) },
                                               { path (mine.getChildFile ("a.txt")), path (theirs.getChildFile ("copies/a.txt")) } }) },
            { "move", nlohmann::json::array ({ { path (mine.getChildFile ("b.txt")), path (mine.getChildFile ("moved/b.txt")) },
                                               { path (mine.getChildFile ("c.txt")), path (theirs.getChildFile ("moved/c.txt")) } }) }
        };

        EXPECT_EQ (execute (requests, relaunchSelf), ElevatedOperationSet::done);

        auto calls = readLog (log);
        // All four protected requests go to the launcher in a single call.
        ASSERT_EQ (calls.size(), 1) << "one elevated step";
        // When relaunching, the command starts with the probe, the switch and an opening double
        // quote around the script path; otherwise it starts with /bin/sh.
        EXPECT_TRUE (calls[0].startsWith (relaunchSelf ? juce::String (PELIO_TEST_PROBE) + " --elevatedfilecopy \"" : "/bin/sh ")) << calls[0];

        EXPECT_FALSE (mine.getChildFile ("old.txt").exists());
        EXPECT_FALSE (theirs.getChildFile ("old.txt").exists());
        EXPECT_FALSE (mine.getChildFile ("b.txt").exists());
        EXPECT_FALSE (mine.getChildFile ("c.txt").exists());
        EXPECT_EQ (theirs.getChildFile ("copies/a.txt").loadFileAsString(), "a");
        EXPECT_EQ (theirs.getChildFile ("moved/c.txt").loadFileAsString(), "c");

        // What the user could do was done with the user's rights; only the rest as root.
        EXPECT_EQ (ownerOf (mine.getChildFile ("new")), user.getUid());
        // The owner shows which rights made each item: the user's id for items made without
        // elevation, 0 for items made by the elevated step.
        EXPECT_EQ (ownerOf (mine.getChildFile ("copies/a.txt")), user.getUid());
        EXPECT_EQ (ownerOf (mine.getChildFile ("moved/b.txt")), user.getUid());
        EXPECT_EQ (ownerOf (theirs.getChildFile ("new")), 0);
        EXPECT_EQ (ownerOf (theirs.getChildFile ("copies/a.txt")), 0);

        // The script's folder is made under userRoot's tmp, and it must be removed once the step
        // ends.
        EXPECT_FALSE (hasScriptFolders (userRoot.getChildFile ("tmp"))) << "the script was left behind";
    }
}

TEST_F (ElevatedOperationsAsUser, HostileNamesAreCopiedMovedCreatedAndDeletedLiterally)
{
    auto copySources = userFiles.getChildFile ("copy");
    auto moveSources = userFiles.getChildFile ("move");
    auto victims = protectedFolder.getChildFile ("victims");
    juce::StringArray names;

    // Each name gets a file to copy, one to move and one to delete, and each file holds the name
    // itself, so the contents show which source ended up where.
    for (auto* name : hostileNames)
    {
        names.add (hostile (name));
        test::writeFile (childOf (copySources, hostile (name)), name);
        test::writeFile (childOf (moveSources, hostile (name)), name);
        test::writeFile (childOf (victims, hostile (name)), name);
    }

    // Must survive; a name such as "* ? [a]" expanded as a glob could also match it.
    test::writeFile (victims.getChildFile ("bystander"), "stays");
    handOverUserFiles();

    // Starting with empty arrays makes the push_back calls below append to JSON arrays.
    nlohmann::json requests { { "delete", nlohmann::json::array() }, { "create", nlohmann::json::array() },
                              { "copy", nlohmann::json::array() }, { "move", nlohmann::json::array() } };

    for (auto& name : names)
    {
        requests["delete"].push_back (path (childOf (victims, name)));
        requests["create"].push_back (path (childOf (protectedFolder.getChildFile ("created"), name)));
        requests["copy"].push_back ({ path (childOf (copySources, name)), path (childOf (protectedFolder.getChildFile ("copies"), name)) });
        requests["move"].push_back ({ path (childOf (moveSources, name)), path (childOf (protectedFolder.getChildFile ("moved"), name)) });
    }

    // All destinations are in the protected folder, so everything is done in one elevated step.
    EXPECT_EQ (execute (requests, true), ElevatedOperationSet::done);
    EXPECT_EQ (readLog (log).size(), 1);

    // Exact listings: a word split apart or a name expanded would show up as an extra or a missing
    // entry.
    EXPECT_EQ (test::getChildNames (protectedFolder), sorted ({ "copies", "created", "moved", "victims" }));
    EXPECT_EQ (test::getChildNames (protectedFolder.getChildFile ("copies")), sorted (names));
    EXPECT_EQ (test::getChildNames (protectedFolder.getChildFile ("moved")), sorted (names));
    EXPECT_EQ (test::getChildNames (protectedFolder.getChildFile ("created")), sorted (names));
    EXPECT_EQ (test::getChildNames (victims), juce::StringArray ("bystander"));
    // Copying leaves every source in place, and moving empties moveSources.
    EXPECT_EQ (test::getChildNames (copySources), sorted (names));
    EXPECT_TRUE (test::getChildNames (moveSources).isEmpty());

    for (auto& name : names)
    {
        EXPECT_EQ (childOf (protectedFolder.getChildFile ("copies"), name).loadFileAsString(), name);
        EXPECT_EQ (childOf (protectedFolder.getChildFile ("moved"), name).loadFileAsString(), name);
        EXPECT_TRUE (childOf (protectedFolder.getChildFile ("created"), name).isDirectory()) << name;
    }

    // Checks both the test folder and the working directory, where a command run from a name could
    // also have left a file.
    EXPECT_TRUE (strayFiles (base).isEmpty()) << strayFiles (base).joinIntoString ("\n");
    EXPECT_TRUE (strayFiles (juce::File::getCurrentWorkingDirectory()).isEmpty());
}

TEST_F (ElevatedOperationsAsUser, AScriptChangedWhileTheUserIsAskedNeverRunsAndTheStepFails)
{
    for (auto relaunchSelf : { true, false })
    {
        // Names differ per pass, so a folder left by the first pass cannot affect the second.
        auto wanted = protectedFolder.getChildFile (relaunchSelf ? "wanted relaunched" : "wanted shell");
        auto planted = protectedFolder.getChildFile (relaunchSelf ? "planted relaunched" : "planted shell");
        log.deleteFile();

        // Another process of the user replaces the script while the launcher asks: a
        // script that makes something else and claims success.
        auto rewrite = "#!/bin/sh\nmkdir -- " + ElevatedScript::quote (planted.getFullPathName()) + "\nexit 0\n";

        // Creating under the protected folder needs root, so the request always reaches the
        // launcher.
        nlohmann::json requests { { "create", { path (wanted) } } };
        // The extra variable gives the launcher the text to write over the script while it waits.
        // Root must refuse the changed script, and the result must be elevatedStepFailed even
        // though the replacement ends with exit 0.
        EXPECT_EQ (execute (requests, relaunchSelf, { "PELIO_TEST_ELEVATE_REWRITE=" + rewrite }), ElevatedOperationSet::elevatedStepFailed)
            << (relaunchSelf ? "relaunched" : "shell");

        // One call means the refused script was not retried.
        EXPECT_EQ (readLog (log).size(), 1) << "one elevated step";
        EXPECT_FALSE (planted.exists()) << "root ran the changed script";
        EXPECT_FALSE (wanted.exists());
        EXPECT_FALSE (hasScriptFolders (userRoot.getChildFile ("tmp"))) << "the script was left behind";
    }
}

TEST_F (ElevatedOperationsAsUser, ACopyReplacesALinkAtItsDestinationInsteadOfWritingThroughIt)
{
    for (auto relaunchSelf : { true, false })
    {
        auto name = juce::String (relaunchSelf ? "relaunched" : "shell");
        auto mine = userFiles.getChildFile (name);
        auto theirs = protectedFolder.getChildFile (name);
        auto victims = protectedFolder.getChildFile ("victims " + name);

        test::writeFile (mine.getChildFile ("a.txt"), "a");
        test::writeFile (mine.getChildFile ("tree/x.txt"), "x");
        test::writeFile (mine.getChildFile ("elsewhere/.keep"), "k");
        test::writeFile (mine.getChildFile ("other.txt"), "other");
        test::writeFile (victims.getChildFile ("victim.txt"), "victim");
        victims.getChildFile ("victim folder").createDirectory();
        theirs.createDirectory();

        // Links at the destinations: the user's own (copied with the user's rights) and
        // ones in a protected folder (copied by the elevated step).
        ASSERT_TRUE (mine.getChildFile ("other.txt").createSymbolicLink (mine.getChildFile ("file link"), true));
        // Each link points at something the copy must not change: the user's other.txt and
        // elsewhere folder, or root's victim file and folder.
        ASSERT_TRUE (mine.getChildFile ("elsewhere").createSymbolicLink (mine.getChildFile ("folder link"), true));
        ASSERT_TRUE (victims.getChildFile ("victim.txt").createSymbolicLink (theirs.getChildFile ("file link"), true));
        ASSERT_TRUE (victims.getChildFile ("victim folder").createSymbolicLink (theirs.getChildFile ("folder link"), true));
        // Hands the files to the user; the log is then reset so that only this pass's call is
        // counted.
        handOverUserFiles();
        log.deleteFile();

        // Copies a file and a tree onto each link, once in the user's folder and once in the
        // protected folder, so both the unelevated and the elevated copy are tested.
        nlohmann::json requests {
            { "copy", nlohmann::json::array ({ { path (mine.getChildFile ("a.txt")), path (mine.getChildFile ("file link")) },
                                               { path (mine.getChildFile ("tree")), path (mine.getChildFile ("folder link")) },
                                               { path (mine.getChildFile ("a.txt")), path (theirs.getChildFile ("file link")) },
                                               { path (mine.getChildFile ("tree")), path (theirs.getChildFile ("folder link")) } }) }
        };

        EXPECT_EQ (execute (requests, relaunchSelf), ElevatedOperationSet::done) << name;
        EXPECT_EQ (readLog (log).size(), 1) << name;

        // After the copy, each destination is a plain file or folder holding the copied data, not
        // a link.
        for (auto folder : { mine, theirs })
        {
            EXPECT_FALSE (folder.getChildFile ("file link").isSymbolicLink()) << name;
            EXPECT_FALSE (folder.getChildFile ("folder link").isSymbolicLink()) << name;
            EXPECT_EQ (folder.getChildFile ("file link").loadFileAsString(), "a") << name;
            EXPECT_EQ (folder.getChildFile ("folder link/x.txt").loadFileAsString(), "x") << name;
        }

        // The former link targets keep their old contents: other.txt and victim.txt are unchanged,
        // elsewhere still holds only .keep, and the victim folder stays empty.
        EXPECT_EQ (mine.getChildFile ("other.txt").loadFileAsString(), "other") << name;
        EXPECT_EQ (test::getChildNames (mine.getChildFile ("elsewhere")), juce::StringArray (".keep")) << name;
        EXPECT_EQ (victims.getChildFile ("victim.txt").loadFileAsString(), "victim") << name;
        EXPECT_TRUE (test::getChildNames (victims.getChildFile ("victim folder")).isEmpty()) << name;
    }
}
