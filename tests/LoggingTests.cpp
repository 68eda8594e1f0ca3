/*
 * Tests the program's logger in several parts: how an entry becomes a line, the per-run log file
 * with CRLF endings and a flush after each line, rotation that keeps three earlier runs, the
 * header block, and delivery to a window. Logging is one shared instance reached through logger(),
 * so its folder, creator and window carry from test to test. Each test that sets a folder sets it
 * back to empty at the end, which closes the file.
 */
#include "services/Logging.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

using Orvo::Logging;

namespace
{
    Logging& logger()   { return *Logging::getInstance(); }

    juce::StringArray readLines (const juce::File& file)
    {
        juce::StringArray lines;
        // Splitting at "\n" leaves the "\r" of each CRLF line in place; removeEmptyStrings then
        // drops the empty piece after the final newline.
        lines.addTokens (file.loadFileAsString(), "\n", {});
        lines.removeEmptyStrings();
        return lines;
    }
}

TEST (Logging, LinesCarryTimeTagAndMessage)
{
    // Levels 0 to 4 map to four-character tags, padded with a space where the word is shorter.
    // Levels outside that range, here 7 and -1, get three spaces.
    const std::pair<int, const char*> cases[] = {
        { 0, "DLOG" }, { 1, "LOG " }, { 2, "INFO" }, { 3, "WARN" }, { 4, "ERR " }, { 7, "   " }, { -1, "   " },
    };

    for (auto& [level, tag] : cases)
    {
        // Entry takes seconds since the epoch, hence the division by 1000. The juce::Time
        // constructor reads the fields as local time, so formatLine shows 14:30:22 in any time
        // zone.
        Logging::Entry entry { juce::Time (2026, 11, 12, 14, 30, 22).toMilliseconds() / 1000, "Failed to download: x", level };
        EXPECT_EQ (Logging::formatLine (entry), juce::String ("14:30:22: ") + tag + " - Failed to download: x") << level;
    }
}

TEST (Logging, WritesEachEntryToThisRunsFileWithCrLf)
{
    auto folder = test::makeFolder ("log");
    // Setting a folder opens this run's file in it at once, before anything is logged.
    logger().setLogFolder (folder.getFullPathName());

    auto file = logger().getLogFile();
    ASSERT_TRUE (file.existsAsFile());
    // The name is a compact timestamp with milliseconds and a UTC offset or Z, for example
    // 20200101T000000.000+0000.txt, so names sort by time as text.
    EXPECT_TRUE (std::regex_match (file.getFileName().toStdString(), std::regex (R"(\d{8}T\d{6}\.\d{3}([+-]\d{4}|Z)\.txt)")))
        << file.getFileName();

    Orvo::log ("first", Orvo::logError);
    // Messages written through the framework's logger reach the same file, tagged INFO.
    juce::Logger::writeToLog ("through the framework");

    // Flushed after every line: readable before the logger goes away.
    juce::MemoryBlock bytes;
    // The raw bytes are read so that the CR before each LF can be checked.
    file.loadFileAsData (bytes);
    auto text = bytes.toString().toStdString();
    EXPECT_TRUE (std::regex_match (text, std::regex (R"(\d\d:\d\d:\d\d: ERR  - first\r\n\d\d:\d\d:\d\d: INFO - through the framework\r\n)")))
        << text;

    // An empty folder closes the file: getLogFile becomes a default File, and later entries no
    // longer reach the old file.
    logger().setLogFolder ({});
    EXPECT_EQ (logger().getLogFile(), juce::File());
    Orvo::log ("not in the file", Orvo::logInfo);
    EXPECT_FALSE (file.loadFileAsString().contains ("not in the file"));
}

TEST (Logging, KeepsThreeEarlierRunsAndAddsTheNewOne)
{
    auto folder = test::makeFolder ("rotation");

    // Five earlier runs exist before the folder is set, two more than rotation keeps.
    for (auto name : { "20200101T000000.000+0000.txt", "20200102T000000.000+0000.txt", "20200103T000000.000+0000.txt",
                       "20200104T000000.000+0000.txt", "20200105T000000.000+0000.txt" })
        test::writeFile (folder.getChildFile (name), std::string ("old run ") + name);

    logger().setLogFolder (folder.getFullPathName());

    juce::StringArray names;
    for (auto& f : folder.findChildFiles (juce::File::findFiles, false))
        names.add (f.getFileName());
    // Sorted as text, the timestamp names run from oldest to newest, and the new run's name sorts
    // last because its time is later.
    names.sort (false);

    // The two oldest of the five are deleted, leaving three runs plus the new file.
    ASSERT_EQ (names.size(), 4);
    EXPECT_EQ (names[0], "20200103T000000.000+0000.txt");
    EXPECT_EQ (names[1], "20200104T000000.000+0000.txt");
    EXPECT_EQ (names[2], "20200105T000000.000+0000.txt");
    EXPECT_EQ (names[3], logger().getLogFile().getFileName());

    // The support text holds the earlier runs, oldest first, but not this run's
    // file, whose lines come from memory.
    Orvo::log ("this run", Orvo::logWarning);
    auto all = logger().getAllText();
    auto oldest = all.indexOf ("old run 20200103");
    auto newest = all.indexOf ("old run 20200105");
    auto current = all.indexOf ("WARN - this run");

    EXPECT_TRUE (oldest > 0 && oldest < newest && newest < current) << all;
    // Searching again after the first hit shows this run's line appears only once, so the current
    // file is not read in addition to memory.
    EXPECT_EQ (all.indexOf (current + 1, "WARN - this run"), -1);
    EXPECT_FALSE (all.contains ("old run 20200101"));

    logger().setLogFolder ({});
}

TEST (Logging, RotationOnlyTouchesThisFoldersOwnRunFiles)
{
    auto folder = test::makeFolder ("rotation with strangers");
    auto elsewhere = test::makeFolder ("somebody else's folder");

    const char* runs[] = { "20200101T000000.000+0000.txt", "20200102T000000.000+0000.txt", "20200103T000000.000+0000.txt",
                           "20200104T000000.000+0000.txt", "20200105T000000.000+0000.txt" };

    for (auto name : runs)
        test::writeFile (folder.getChildFile (name), name);

    // Files of other kinds, in sub-folders and behind links: none of them is a run of this
    // folder, so none may be counted or deleted. Their names sort before the runs'.
    const char* others[] = { "00 notes.txt", "1999.txt", "20190101T000000.000+0000.txt.bak",
                             "19990101T000000.000+0000/19990101T000000.000+0000.txt",
                             "sub/20180101T000000.000+0000.txt", "sub/20180102T000000.000+0000.txt",
                             "sub/20180103T000000.000+0000.txt", "sub/20180104T000000.000+0000.txt" };

    for (auto name : others)
        test::writeFile (folder.getChildFile (name), "keep");

    for (auto name : { "20170101T000000.000+0000.txt", "20170102T000000.000+0000.txt", "notes.txt" })
        test::writeFile (elsewhere.getChildFile (name), "keep");

    // createSymbolicLink makes a link at the given path that points at the File it is called on.
    // Here that gives a run-like name leading to another folder, another leading to a file, and a
    // plainly named link to a folder.
    ASSERT_TRUE (elsewhere.createSymbolicLink (folder.getChildFile ("10000101T000000.000+0000.txt"), true));
    ASSERT_TRUE (elsewhere.getChildFile ("notes.txt").createSymbolicLink (folder.getChildFile ("10000102T000000.000+0000.txt"), true));
    ASSERT_TRUE (elsewhere.createSymbolicLink (folder.getChildFile ("linked folder"), true));

    // If any of these were taken for runs, the oldest-first deletion would reach them before the
    // real runs.
    logger().setLogFolder (folder.getFullPathName());

    for (auto name : others)
        EXPECT_TRUE (folder.getChildFile (name).existsAsFile()) << name;

    // Nothing behind the links was deleted.
    EXPECT_EQ (test::getChildNames (elsewhere), juce::StringArray ({ "20170101T000000.000+0000.txt", "20170102T000000.000+0000.txt", "notes.txt" }));
    EXPECT_TRUE (folder.getChildFile ("10000101T000000.000+0000.txt").isSymbolicLink());
    EXPECT_TRUE (folder.getChildFile ("10000102T000000.000+0000.txt").isSymbolicLink());
    EXPECT_TRUE (folder.getChildFile ("linked folder").isSymbolicLink());

    // The three newest runs of the folder itself stay, besides the new one.
    EXPECT_FALSE (folder.getChildFile (runs[0]).exists());
    EXPECT_FALSE (folder.getChildFile (runs[1]).exists());

    for (auto name : { runs[2], runs[3], runs[4] })
        EXPECT_EQ (folder.getChildFile (name).loadFileAsString(), name);

    EXPECT_TRUE (logger().getLogFile().existsAsFile());

    // The support text holds the earlier runs only, nothing reached through a link.
    Orvo::log ("this run", Orvo::logWarning);
    auto all = logger().getAllText();
    EXPECT_TRUE (all.contains (runs[2]) && all.contains (runs[4]));
    // Every non-run file and the files behind the links hold "keep", so its absence shows none of
    // them was read.
    EXPECT_FALSE (all.contains ("keep"));

    logger().setLogFolder ({});
}

TEST (Logging, EveryLineIsInTheFileWhenTheProcessDies)
{
    auto folder = test::makeFolder ("crash");
    logger().setLogFolder (folder.getFullPathName());
    auto file = logger().getLogFile();
    ASSERT_TRUE (file.existsAsFile());

    // The child shares the logger and its open file. Its lines must reach the file without any
    // flush at exit.
    auto child = fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        for (int i = 0; i < 20; ++i)
            Orvo::log ("before the crash " + juce::String (i), Orvo::logInfo);

        // SIGKILL ends the child with no cleanup and no return into the test runner, so only lines
        // already written survive.
        raise (SIGKILL);
    }

    int status = 0;
    ASSERT_EQ (waitpid (child, &status, 0), child);
    EXPECT_TRUE (WIFSIGNALED (status));

    auto lines = readLines (file);
    ASSERT_EQ (lines.size(), 20);

    for (int i = 0; i < lines.size(); ++i)
        EXPECT_TRUE (lines[i].endsWith ("INFO - before the crash " + juce::String (i) + "\r")) << lines[i];

    logger().setLogFolder ({});
}

TEST (Logging, HeaderHasItsLabelsInOrder)
{
    logger().setCreator ("Orvo Pelio 3.0.19");
    logger().setExtraHeader ([] { return juce::String ("Account:   someone\r\n"); });

    auto header = logger().getHeader();
    juce::StringArray lines;
    lines.addLines (header);

    // An empty label marks a blank line that splits the header into groups. The extra header text
    // comes after these lines.
    const char* labels[] = { "Creator:   Orvo Pelio 3.0.19", "Location:  /", "Timestamp: ", "", "Computer:  ", "OS:        ",
                             "Device:    ", "Admin:     ", "", "CPU:       ", "Cores:     ", "Memory:    " };

    ASSERT_GE (lines.size(), (int) std::size (labels));

    for (int i = 0; i < (int) std::size (labels); ++i)
    {
        if (labels[i][0] == 0)
            EXPECT_TRUE (lines[i].isEmpty()) << i;
        else
            EXPECT_TRUE (lines[i].startsWith (labels[i])) << lines[i];
    }

    // Index 7 is the Admin line, which holds one of only two answers.
    EXPECT_TRUE (lines[7] == "Admin:     Yes" || lines[7] == "Admin:     No");
    EXPECT_TRUE (std::regex_match (lines[10].toStdString(), std::regex (R"(Cores:     \d+ / \d+)")));
    EXPECT_TRUE (std::regex_match (lines[11].toStdString(), std::regex (R"(Memory:    \d+ GB)")));
    // The header ends with the extra text, a line of 78 dashes and a blank line.
    EXPECT_TRUE (header.endsWith ("Account:   someone\r\n" + juce::String::repeatedString ("-", 78) + "\r\n\r\n"));

    logger().setCreator ({});
    logger().setExtraHeader (nullptr);
    // Without a creator, the Creator line is left out and the header starts at Location.
    EXPECT_TRUE (logger().getHeader().startsWith ("Location:  "));
}

TEST (Logging, ManyThreadsNeverTearALine)
{
    auto folder = test::makeFolder ("threads");
    logger().setLogFolder (folder.getFullPathName());

    // Eight threads of 400 lines give 3200 lines of over 200 characters each, so interleaved
    // writes would show up as lines that fail the pattern.
    constexpr int numThreads = 8, linesPerThread = 400;
    auto entriesBefore = logger().getEntries().size();
    std::vector<std::thread> threads;

    for (int t = 0; t < numThreads; ++t)
        threads.emplace_back ([t]
        {
            for (int i = 0; i < linesPerThread; ++i)
                Orvo::log ("thread " + juce::String (t) + " line " + juce::String (i) + " " + juce::String::repeatedString ("x", 200), t % 5);
        });

    for (auto& thread : threads)
        thread.join();

    auto lines = readLines (logger().getLogFile());
    ASSERT_EQ (lines.size(), numThreads * linesPerThread);

    // The thread number is one digit, which holds for eight threads.
    std::regex pattern (R"(\d\d:\d\d:\d\d: (DLOG|LOG |INFO|WARN|ERR ) - thread (\d) line (\d+) x{200}\r)");
    std::vector<int> nextLine (numThreads, 0);

    for (auto& line : lines)
    {
        std::smatch match;
        auto text = line.toStdString();
        ASSERT_TRUE (std::regex_match (text, match, pattern)) << text;

        // Each thread's lines appear in the order it wrote them.
        auto thread = std::stoi (match[2]);
        EXPECT_EQ (std::stoi (match[3]), nextLine[(size_t) thread]++);
    }

    // The count is measured from the size before the threads started, because entries from earlier
    // tests stay in memory.
    EXPECT_EQ (logger().getEntries().size() - entriesBefore, numThreads * linesPerThread);
    logger().setLogFolder ({});
}

TEST (Logging, TheWindowHearsOfNewEntriesOnTheMessageThread)
{
    struct CountingWindow : Logging::Window
    {
        explicit CountingWindow (std::atomic<int>& c) : count (c) {}
        void refresh() override
        {
            // refresh must run on the message thread even though the entry comes from a worker.
            EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
            ++count;
        }
        std::atomic<int>& count;
    };

    std::atomic<int> refreshes { 0 };
    logger().setWindow (std::make_unique<CountingWindow> (refreshes));

    std::thread ([] { Orvo::log ("from a worker", Orvo::logInfo); }).join();
    // The refresh only arrives while messages are dispatched, so the loop runs until the count
    // rises.
    EXPECT_TRUE (test::runMessagesUntil ([&] { return refreshes > 0; }));

    // Removing the window stops later entries from calling into this object, whose counter lives
    // on this test's stack.
    logger().setWindow (nullptr);
}
