/*
 * Tests the file check (verifyProductFiles) and ProductManager::VerifyJob on small trees in a test
 * library folder. The VerifyTest fixture registers the library, makes the manager and answers
 * every free-space query with 2^50 bytes. loadProduct loads product 1, addFile lists a file with
 * its size, CRC32C and a fixed modification time and writes it, and applyList hands the list over.
 * The tests read the record's state, completion and per-file isValid, and the error lines the
 * check logs. Named pipes hold a running check inside the list so that a cancel, a new list or a
 * reset lands while it runs. The kernel's per-thread syscall file shows whether a waiting job
 * sleeps.
 */
#include "platform/Locations.h"
#include "platform/PartFile.h"
#include "platform/VersionResource.h"
#include "products/jobs/Filesystem.h"
#include "products/jobs/VerifyJob.h"
#include "services/Logging.h"
#include "services/SafeJson.h"
#include "tests/products/ManagerTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <thread>

/*  The file check and the verify job on small trees in a library folder. */

namespace
{
using test::catalogueDocument;
using test::productObject;

// Every time in these tests is this value plus an offset in milliseconds.
constexpr juce::int64 listTime = 1700000000000; // whole seconds

// Gathers error-level log messages that start with the prefix, in log order. Tests take the count
// before a call and drop that many lines to see only the call's own output.
juce::StringArray errorLinesAbout (const juce::String& prefix)
{
    juce::StringArray lines;

    for (auto& entry : Orvo::Logging::getInstance()->getEntries())
        if (entry.level == Orvo::logError && entry.message.startsWith (prefix))
            lines.add (entry.message);

    return lines;
}

/** A listed content file that is a pipe: a full check that reads it waits there
    until the test lets it go, so that the test acts while the check is inside the
    product's list.
*/
class HeldFile
{
public:
    explicit HeldFile (const juce::File& fileToHold) : file (fileToHold)
    {
        // The pipe is made with mode 0600. If mkfifo fails, made stays false and waitUntilRead
        // never tries to open it.
        made = mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
    }

    ~HeldFile() { release(); }

    /** Waits until a check has opened the pipe, then keeps it waiting for bytes. */
    bool waitUntilRead()
    {
        // Opening a pipe write-only without blocking fails until a reader has it open, so success
        // means the check is reading. At most 20000 tries 1 ms apart gives roughly 20 seconds.
        for (int i = 0; made && descriptor < 0 && i < 20000; ++i)
        {
            descriptor = open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

            if (descriptor < 0)
                juce::Thread::sleep (1);
        }

        // Keeping the write end open without writing leaves the reader blocked in its read.
        return descriptor >= 0;
    }

    /** The check reads the end of the file and goes on. */
    void release()
    {
        // Closing the write end gives the reader end-of-file. The check sees an empty file, which
        // matches the listed size of 0.
        if (descriptor >= 0)
            close (descriptor);

        // Reset so that the destructor's call after an explicit release closes nothing twice.
        descriptor = -1;
    }

private:
    juce::File file;
    bool made = false;
    int descriptor = -1;
};

/** The thread id of the general pool's one thread. */
pid_t generalPoolThread (ProductManager& manager)
{
    struct ThreadIdJob : public juce::ThreadPoolJob
    {
        ThreadIdJob() : juce::ThreadPoolJob ("ThreadIdJob") {}
        JobStatus runJob() override
        {
            // gettid gives the kernel thread id, which names the thread's folder under
            // /proc/self/task.
            id = gettid();
            return jobHasFinished;
        }
        std::atomic<pid_t> id { 0 };
    };

    ThreadIdJob job;
    manager.getGeneralPool().addJob (&job, false);
    // A timeout of -1 waits for the job as long as it takes.
    manager.getGeneralPool().waitForJobToFinish (&job, -1);
    return job.id;
}

/** The system call a thread of this process is blocked in, or -1 while it runs. */
long blockedSystemCall (pid_t thread)
{
    // For a blocked thread this file starts with the system call number. For a running thread it
    // starts with "running".
    std::ifstream stream ("/proc/self/task/" + std::to_string (thread) + "/syscall");
    std::string first;
    stream >> first;

    if (first.empty() || first == "running")
        return -1;

    return std::strtol (first.c_str(), nullptr, 10);
}

/** A job that stands in for the download job a check runs inline in. */
class HostJob : public juce::ThreadPoolJob
{
public:
    // Only the job's name matters here. The check runs inline in it and looks at whether it was
    // told to exit.
    HostJob() : juce::ThreadPoolJob ("DownloadJob") {}
    JobStatus runJob() override { return jobHasFinished; }
};

class VerifyTest : public test::ManagerTest
{
protected:
    void SetUp() override
    {
        test::ManagerTest::SetUp();
        library = test::makeFolder ("library");
        storeLibraryFolder ("Tarsel", library);
        makeManager();
        // The free-space query always reports 2^50 bytes, so no check stops for lack of space.
        manager->setFreeSpaceQuery ([] (const juce::File&)
                                    { return (juce::int64) 1 << 50; });
    }

    /** Loads a catalogue with product 1 ("Tarsel Core") and the given extra members. */
    void loadProduct (const nlohmann::json& extra = nlohmann::json::object())
    {
        auto object = productObject (1, "Tarsel", "core", "Tarsel Core");
        // Extra members such as STATUS, MIN_WIN or VERSION overwrite or add to the default product
        // object.
        object.update (extra);
        load (catalogueDocument ({ "Tarsel" }, { object }));
        ASSERT_TRUE (manager->hasProduct (1));

        // The start-up jobs of the load (first run, presets tidy-up) end before a test begins.
        ASSERT_TRUE (test::runMessagesUntil ([this]
                                             { return manager->getGeneralPool().getNumJobs() == 0; }));
    }

    product::Instance& record() { return manager->getProduct (1); }

    /** Lists a file, and writes it below the library folder unless onDisk is empty. */
    void addFile (const std::string& relative, const std::string& content, juce::int64 offsetOnDisk = 0, bool write = true)
    {
        // The CRC32C is computed from the content, and MTIME is listTime as an ISO 8601 string.
        list["files"].push_back ({ { "NAME", "$tarsel$/" + relative },
                                   { "SIZE", content.size() },
                                   { "CRC32C", product::Filesystem::crc32c (content.data(), content.size()) },
                                   { "MTIME", juce::Time (listTime).toISO8601 (true).toStdString() } });
        // Unwritten files count too, so the default total_length is the size of the whole listed
        // product.
        totalLength += (juce::int64) content.size();

        if (write)
        {
            auto file = library.getChildFile (relative);
            test::writeFile (file, content);
            // The disk time is listTime plus the offset. For example, an offset of 3000 puts the
            // file 3 seconds after the listed time.
            ASSERT_TRUE (file.setLastModificationTime (juce::Time (listTime + offsetOnDisk)));
        }
    }

    void applyList (juce::int64 total = -1)
    {
        // A negative total means the running sum. An explicit total, 0 or 5000, tests those paths.
        list["total_length"] = total >= 0 ? total : totalLength;
        ASSERT_TRUE (manager->updateFileList (record(), juce::String (list.dump())));
        ASSERT_TRUE (test::runMessagesUntil ([this]
                                             { return ! record().fileListPending; }));
    }

    /** Runs a verify job inline, as the first-run job does. */
    void runVerifyJob (bool fullCheck, bool downloadWhenNeeded = false, juce::ThreadPoolJob* host = nullptr)
    {
        // Runs on the test thread with product 1. host is null for a standalone run, or the job
        // the check should run inline in.
        ProductManager::VerifyJob job (*manager, 1, fullCheck, downloadWhenNeeded, host);
        EXPECT_EQ (job.runJob(), juce::ThreadPoolJob::jobHasFinished);
        // Lets the state updates posted by the job reach the record and the listener.
        test::runMessages (20);
    }

    juce::File library;
    nlohmann::json list = { { "files", nlohmann::json::array() } };
    juce::int64 totalLength = 0;
};
} // namespace

//==============================================================================
TEST_F (VerifyTest, NothingOnDiskIsNotInstalledWithoutATotalLengthLine)
{
    loadProduct();
    // Four listed files and none written. The total of 4+4+2+9 = 19 bytes comes from the running
    // sum.
    addFile ("Samples/a.tsl", "aaaa", 0, false);
    addFile ("Samples/b.tsl", "bbbb", 0, false);
    addFile ("Samples/c.tsl", "cc", 0, false);
    addFile ("Setup.exe", "installer", 0, false);
    applyList();

    runVerifyJob (false);

    EXPECT_EQ (record().state, product::notInstalled);
    EXPECT_EQ (record().completion, 0.0);
    // The only error line for the product is the count of missing files.
    EXPECT_EQ (errorLinesAbout ("Tarsel Core:"), juce::StringArray ({ "Tarsel Core: Files missing: 4" }));
    for (auto& file : record().fileList.get()->files)
        EXPECT_FALSE (file.isValid);
}

TEST_F (VerifyTest, OneFileAByteShortIsIncompleteWithThreeLogLines)
{
    loadProduct();
    addFile ("Samples/a.tsl", "aaaa");
    addFile ("Samples/b.tsl", "bbbb");
    applyList();
    // After the list is applied, b shrinks to 3 bytes. Valid bytes are 4 of 8, so completion is
    // 0.5 and the total-length line reads "4 vs 8".
    test::writeFile (library.getChildFile ("Samples/b.tsl"), "bbb");

    runVerifyJob (false);

    EXPECT_EQ (record().state, product::incomplete);
    EXPECT_EQ (errorLinesAbout ("Tarsel Core:"), juce::StringArray ({ "Tarsel Core: Size mismatch: 1", "Tarsel Core: Total length incorrect: 4 vs 8", "Tarsel Core: Files broken: 1" }));
    EXPECT_DOUBLE_EQ (record().completion, 0.5);
    EXPECT_TRUE (record().fileList.get()->files[0].isValid);
    EXPECT_FALSE (record().fileList.get()->files[1].isValid);
    EXPECT_EQ (record().fileList.get()->files[1].sizeOnDisk, 3);
}

TEST_F (VerifyTest, EverythingPresentIsInstalled)
{
    loadProduct();
    addFile ("Samples/a.tsl", "aaaa");
    addFile ("Presets/p.fxp", "pp");
    applyList();

    // A full check reads the contents as well.
    runVerifyJob (true);

    EXPECT_EQ (record().state, product::installed);
    EXPECT_DOUBLE_EQ (record().completion, 1.0);
    EXPECT_TRUE (errorLinesAbout ("Tarsel Core").isEmpty());
}

TEST_F (VerifyTest, ModificationTimesWithinThreeSecondsMatch)
{
    struct Case
    {
        juce::int64 offset;
        bool fullCheck;
        bool valid;
        juce::int64 timeAfter;
        const char* dateLine;
    };

    // A quick check accepts ±2000 ms and rejects ±3000 ms with a date line, leaving the time as it
    // is. A full check whose content matches sets a time 3000 or 60000 ms off back to listTime
    // without a line. At 2000 ms it leaves the time alone.
    const Case cases[] = {
        { 2000, false, true, listTime + 2000, nullptr },
        { -2000, false, true, listTime - 2000, nullptr },
        { 3000, false, false, listTime + 3000, "Tarsel Core: Date mismatch: 1" },
        { -3000, false, false, listTime - 3000, "Tarsel Core: Date mismatch: 1" },
        { 2000, true, true, listTime + 2000, nullptr },
        { 3000, true, true, listTime, nullptr }, // corrected silently
        { -60000, true, true, listTime, nullptr },
    };

    loadProduct();
    addFile ("Samples/a.tsl", "aaaa");
    applyList();
    // Set by hand, since no verify job ran.
    record().state = product::installed;
    auto file = library.getChildFile ("Samples/a.tsl");

    for (auto& c : cases)
    {
        auto linesBefore = errorLinesAbout ("Tarsel Core").size();
        ASSERT_TRUE (file.setLastModificationTime (juce::Time (listTime + c.offset)));

        // The arguments are full or quick, silent (no progress reports, as
        // ProgressIsReportedUnlessSilent shows), and no abort function.
        auto result = manager->verifyProductFiles (record(), c.fullCheck, true, {});

        auto context = juce::String (c.offset) + (c.fullCheck ? " full" : " quick");
        EXPECT_EQ (record().fileList.get()->files[0].isValid, c.valid) << context;
        EXPECT_EQ (result.filesValid, c.valid ? 1 : 0) << context;
        EXPECT_EQ (result.filesBroken, c.valid ? 0 : 1) << context;
        EXPECT_EQ (file.getLastModificationTime().toMilliseconds(), c.timeAfter) << context;

        auto lines = errorLinesAbout ("Tarsel Core");
        // Drops the lines logged before this case.
        lines.removeRange (0, linesBefore);
        EXPECT_EQ (lines, c.dateLine != nullptr ? juce::StringArray (c.dateLine) : juce::StringArray()) << context;
    }
}

namespace
{
/** A file's modification time as the file system holds it, in milliseconds (rounded down). */
juce::int64 timeOnDisk (const juce::File& file)
{
    struct stat info = {};

    if (stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return 0;

    // tv_nsec is always between 0 and 999999999, so this rounds down also before 1970. For
    // example, -14182940 s and 250000000 ns give -14182939750 ms.
    return (juce::int64) info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000;
}

bool setTimeOnDisk (const juce::File& file, juce::int64 milliseconds)
{
    // Integer division truncates toward zero. A negative remainder is moved into 0..999 by
    // borrowing a second, so -14182939750 ms becomes -14182940 s and 250 ms.
    auto seconds = milliseconds / 1000, remainder = milliseconds % 1000;

    if (remainder < 0)
    {
        seconds -= 1;
        remainder += 1000;
    }

    // UTIME_OMIT leaves the access time alone. Only the modification time is set, to the
    // nanosecond.
    struct timespec times[2] = { { 0, UTIME_OMIT }, { (time_t) seconds, (long) (remainder * 1000000) } };
    return utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0) == 0;
}
} // namespace

TEST_F (VerifyTest, ModificationTimesKeepTheirMillisecondsAlsoBefore1970)
{
    loadProduct();

    struct Listed
    {
        std::string name, mtime, content;
        juce::int64 milliseconds;
    };

    // One time after 1970 and one before, each with a millisecond part.
    const Listed files[] = {
        { "Samples/recent.tsl", "2023-11-14T22:13:20.500Z", "recent", 1700000000500 },
        { "Samples/old.tsl", "1969-07-20T20:17:40.250Z", "old", -14182939750 },
    };

    for (auto& f : files)
    {
        list["files"].push_back ({ { "NAME", "$tarsel$/" + f.name },
                                   { "SIZE", f.content.size() },
                                   { "CRC32C", product::Filesystem::crc32c (f.content.data(), f.content.size()) },
                                   { "MTIME", f.mtime } });
        totalLength += (juce::int64) f.content.size();
    }

    applyList();

    // The file list, and the part file that a download commits with the listed time.
    for (size_t i = 0; i < std::size (files); ++i)
    {
        SCOPED_TRACE (files[i].name);
        // The parsed list keeps the listed time to the millisecond, negative values included.
        ASSERT_EQ (record().fileList.get()->files[i].modificationTime, files[i].milliseconds);

        PartFile part (library, library.getChildFile (files[i].name));
        ASSERT_TRUE (library.getChildFile (files[i].name).getParentDirectory().createDirectory());
        ASSERT_TRUE (part.write (files[i].content.data(), files[i].content.size()));
        // Committing the part file with the listed time puts exactly that time on disk.
        ASSERT_EQ (part.commit (record().fileList.get()->files[i].modificationTime), PartFile::CommitResult::done);
        EXPECT_EQ (timeOnDisk (library.getChildFile (files[i].name)), files[i].milliseconds);
    }

    // The check compares to the millisecond: under three seconds off is the same time.
    const std::pair<juce::int64, bool> offsets[] = { { 0, true }, { -2900, true }, { 2900, true }, { -3100, false }, { 3100, false } };

    for (auto [offset, valid] : offsets)
    {
        for (size_t i = 0; i < std::size (files); ++i)
            ASSERT_TRUE (setTimeOnDisk (library.getChildFile (files[i].name), files[i].milliseconds + offset));

        auto result = manager->verifyProductFiles (record(), false, true, {});

        for (size_t i = 0; i < std::size (files); ++i)
            EXPECT_EQ (record().fileList.get()->files[i].isValid, valid) << files[i].name << " " << offset << " ms off";

        EXPECT_EQ (result.filesValid, valid ? 2 : 0) << offset << " ms off";
    }

    // A full check puts the listed time back, milliseconds included.
    for (size_t i = 0; i < std::size (files); ++i)
        ASSERT_TRUE (setTimeOnDisk (library.getChildFile (files[i].name), files[i].milliseconds - 3600 * 1000));

    auto result = manager->verifyProductFiles (record(), true, true, {});
    EXPECT_EQ (result.filesValid, 2);

    for (auto& f : files)
        EXPECT_EQ (timeOnDisk (library.getChildFile (f.name)), f.milliseconds) << f.name;
}

TEST_F (VerifyTest, AFullCheckReadsTheContents)
{
    loadProduct();
    addFile ("Samples/a.tsl", "aaaa");
    addFile ("Samples/b.tsl", "bbbb");
    applyList();
    // Same size, different content, and the listed time put back, so a quick check sees nothing
    // wrong.
    test::writeFile (library.getChildFile ("Samples/b.tsl"), "bbbX");
    ASSERT_TRUE (library.getChildFile ("Samples/b.tsl").setLastModificationTime (juce::Time (listTime)));

    runVerifyJob (false);
    EXPECT_EQ (record().state, product::installed) << "sizes and dates alone do not see it";

    runVerifyJob (true);
    EXPECT_EQ (record().state, product::incomplete);
    EXPECT_TRUE (errorLinesAbout ("Tarsel Core:").contains ("Tarsel Core: Content mismatch: 1"));
    EXPECT_FALSE (record().fileList.get()->files[1].isValid);
}

TEST_F (VerifyTest, AFullCheckOfAFileLargerThanItsBufferChainsTheChecksum)
{
    loadProduct();
    // 3 MiB plus 12345 bytes, read in more than one buffer. The bytes vary with their index, so a
    // dropped or repeated chunk would change the checksum.
    std::string big ((3 << 20) + 12345, '\0');

    for (size_t i = 0; i < big.size(); ++i)
        big[i] = (char) (i * 131 + (i >> 13));

    addFile ("Samples/big.tsl", big);
    applyList();
    record().state = product::installed;

    auto result = manager->verifyProductFiles (record(), true, true, {});
    EXPECT_EQ (result.filesValid, 1);
    // bytesValid counts the whole file.
    EXPECT_EQ (result.bytesValid, (juce::int64) big.size());
}

TEST_F (VerifyTest, StaleFilesInTheMainFolderGoExceptInDevelopment)
{
    for (bool inDevelopment : { false, true })
    {
        SCOPED_TRACE (inDevelopment ? "in development" : "released");
        // Each round starts without library files and with an empty list, so the two rounds share
        // nothing.
        library.deleteRecursively();
        list = { { "files", nlohmann::json::array() } };
        totalLength = 0;

        loadProduct (inDevelopment ? nlohmann::json ({ { "STATUS", "IN DEVELOPMENT" } }) : nlohmann::json::object());
        addFile ("Samples/a.tsl", "aaaa");
        addFile ("Other/o.fxp", "oo");
        applyList();
        // Strays beside the listed files: in Samples, a dot file there, a file in a subfolder of
        // Samples, and a file in Other. Only the first two go, and only when the product is not in
        // development.
        test::writeFile (library.getChildFile ("Samples/old.tsl"), "old");
        test::writeFile (library.getChildFile ("Samples/.hidden"), "h");
        test::writeFile (library.getChildFile ("Samples/Sub/deep.bin"), "deep");
        test::writeFile (library.getChildFile ("Other/extra.txt"), "extra");

        manager->verifyProductFiles (record(), false, true, {});

        EXPECT_TRUE (library.getChildFile ("Samples/a.tsl").existsAsFile());
        EXPECT_EQ (library.getChildFile ("Samples/old.tsl").existsAsFile(), inDevelopment);
        EXPECT_EQ (library.getChildFile ("Samples/.hidden").existsAsFile(), inDevelopment);
        EXPECT_TRUE (library.getChildFile ("Samples/Sub/deep.bin").existsAsFile()) << "not recursive";
        EXPECT_TRUE (library.getChildFile ("Other/extra.txt").existsAsFile()) << "only the main folder";
    }
}

TEST_F (VerifyTest, AnEmptyListWithATotalLengthIsNotInstalled)
{
    loadProduct();
    // No files but a total length of 5000 makes the product not installed.
    applyList (5000);

    runVerifyJob (true);

    EXPECT_EQ (record().state, product::notInstalled);
    EXPECT_EQ (record().completion, 0.0);
}

TEST_F (VerifyTest, ATotalLengthOfZeroIsNotAvailableWhateverIsOnDisk)
{
    loadProduct();
    addFile ("Samples/a.tsl", "aaaa");
    // A total length of 0 makes the product not available, even though a.tsl on disk matches its
    // entry.
    applyList (0);

    runVerifyJob (true);

    EXPECT_EQ (record().state, product::notAvailable);
    EXPECT_EQ (record().completion, 0.0);
    EXPECT_TRUE (errorLinesAbout ("Tarsel Core").contains ("Tarsel Core is not available"));
}

TEST_F (VerifyTest, AMinimumSystemVersionAboveThisSystemIsIncompatible)
{
    struct Case
    {
        const char* minimum;
        juce::int32 state;
    };

    // MIN_WIN values of 12 and below, or empty, pass on this system. 12.1 and 13 make the product
    // incompatible with zero completion.
    for (auto c : { Case { "13", product::incompatible }, Case { "12.1", product::incompatible }, Case { "12", product::installed }, Case { "10", product::installed }, Case { "", product::installed } })
    {
        SCOPED_TRACE (c.minimum);
        list = { { "files", nlohmann::json::array() } };
        totalLength = 0;
        loadProduct ({ { "MIN_WIN", c.minimum } });
        addFile ("Samples/a.tsl", "aaaa");
        applyList();
        auto linesBefore = errorLinesAbout ("Tarsel Core").size();

        runVerifyJob (false);

        auto lines = errorLinesAbout ("Tarsel Core");
        lines.removeRange (0, linesBefore);
        EXPECT_EQ (record().state, c.state);
        // The line is compared as it stands, and it appears only in the incompatible cases.
        EXPECT_EQ (lines.contains ("Tarsel Core is incompativle with your OS Version"), c.state == product::incompatible);
        if (c.state == product::incompatible)
        {
            EXPECT_EQ (record().completion, 0.0);
        }
    }
}

TEST_F (VerifyTest, TheAbortCheckStopsTheLoop)
{
    loadProduct();
    addFile ("Samples/a.tsl", "aaaa");
    addFile ("Samples/b.tsl", "bbbb");
    addFile ("Samples/c.tsl", "cccc");
    applyList();

    int calls = 0;
    // The abort function answers false on its first call and true on every later one. The loop
    // checks the first file and leaves the other two invalid.
    auto result = manager->verifyProductFiles (record(), false, true, [&]
                                               { return ++calls > 1; });

    EXPECT_EQ (result.filesValid, 1);
    EXPECT_TRUE (record().fileList.get()->files[0].isValid);
    EXPECT_FALSE (record().fileList.get()->files[1].isValid);
    EXPECT_FALSE (record().fileList.get()->files[2].isValid);
}

TEST_F (VerifyTest, ACheckInlineInAStoppedJobStops)
{
    loadProduct();
    addFile ("Samples/a.tsl", "aaaa");
    applyList();
    record().state = product::installed;
    // Marked invalid by hand, so a check that ran would show by setting it back to valid.
    record().fileList.get()->files[0].isValid = false;

    HostJob host;
    // The host has been told to exit before the job runs. The inline check stops, and although it
    // may download, nothing is queued.
    host.signalJobShouldExit();
    runVerifyJob (true, true, &host);

    EXPECT_FALSE (record().fileList.get()->files[0].isValid);
    EXPECT_EQ (record().queueState, product::none);
    EXPECT_EQ (manager->getQueueSize(), 0);
    EXPECT_FALSE (actions.messages.contains ("flash:queued:1"));
}

TEST_F (VerifyTest, CancellingARunningCheckStopsItBeforeTheNextFileAndLeavesTheStateItFound)
{
    loadProduct();
    addFile ("Samples/a.tsl", "aaaa");

    // The second file is a pipe: reading it holds the check until this test opens it
    // for writing, so the cancellation is sure to come while the check runs.
    addFile ("Samples/pipe.tsl", "", 0, false);
    auto pipe = library.getChildFile ("Samples/pipe.tsl");
    // The pipe is made here, since addFile did not write it. Its listed size is 0.
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    // Five files after the pipe. Any of them found valid means the check went on after the cancel.
    for (int i = 0; i < 5; ++i)
        addFile ("Samples/f" + std::to_string (i) + ".tsl", std::string (100, (char) ('a' + i)));

    applyList();
    record().state = product::installed;
    record().completion = 1.0;
    auto completionBefore = record().completion;
    listener.events.clear();

    // Starts a check of product 1 on the general pool.
    manager->verify (1, true, false);
    // The first progress update shows the check is running.
    ASSERT_TRUE (test::runMessagesUntil ([this]
                                         { return listener.count ("progressUpdate 1") > 0; }));

    // Lets the pipe go once the job has been told to stop: as soon as the check is
    // reading it, or never, when the check stopped before it reached the pipe.
    std::thread writer ([this, pipe]
                        {
                            auto& pool = manager->getGeneralPool();

                            while (pool.getNumJobs() > 0)
                            {
                                // Only once the job at index 0 has been told to exit does the
                                // thread open the write end. That open succeeds only while the
                                // check is reading the pipe, and closing it at once gives the
                                // check end-of-file. If the pool empties first, the thread ends
                                // without opening it.
                                if (auto* job = pool.getJob (0); job != nullptr && job->shouldExit())
                                {
                                    auto descriptor = open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

                                    if (descriptor >= 0)
                                    {
                                        close (descriptor);
                                        return;
                                    }
                                }

                                juce::Thread::sleep (1);
                            } });

    // Marks the job to stop. The writer thread then lets the pipe go.
    manager->cancel (1, false);
    writer.join();

    EXPECT_EQ (manager->getGeneralPool().getNumJobs(), 0);
    EXPECT_EQ (record().queueState, product::none);
    EXPECT_EQ (manager->getQueueSize(), 0);

    // The first file was checked before the cancel came.
    EXPECT_TRUE (record().fileList.get()->files[0].isValid);

    for (size_t i = 2; i < record().fileList.get()->files.size(); ++i)
        EXPECT_FALSE (record().fileList.get()->files[i].isValid) << "the check went on after it was cancelled: " << i;

    // Half a check says nothing about the product: the state it found stays, and so
    // does what the last known state will keep of it.
    EXPECT_EQ (record().state, product::installed);
    EXPECT_DOUBLE_EQ (record().completion, completionBefore);

    test::runMessages (20);
    // A state update is still posted after the cancel.
    EXPECT_TRUE (listener.events.contains ("stateUpdate 1"));

    // Destroying the manager leaves the last-known state file read below. It holds one entry whose
    // status is still installed.
    manager.reset();
    nlohmann::json saved;
    ASSERT_TRUE (Orvo::SafeJson::parse (ProductManager::getLastKnownStateFile().loadFileAsString(), saved));
    ASSERT_TRUE (saved.is_array() && saved.size() == 1u);
    EXPECT_EQ (saved[0]["status"], (int) product::installed);
}

TEST_F (VerifyTest, ProgressIsReportedUnlessSilent)
{
    loadProduct();

    // Twenty files of 100 bytes each.
    for (int i = 0; i < 20; ++i)
        addFile ("Samples/f" + std::to_string (i) + ".tsl", std::string (100, (char) i));

    applyList();

    // The silent run reports no progress. The one after it reports at least once and ends with
    // check progress at 1.
    manager->verifyProductFiles (record(), false, true, {});
    EXPECT_EQ (listener.count ("progressUpdate"), 0);

    manager->verifyProductFiles (record(), false, false, {});
    EXPECT_GE (listener.count ("progressUpdate"), 1);
    EXPECT_DOUBLE_EQ (record().checkProgress, 1.0);
}

TEST_F (VerifyTest, QueuedVerifyShowsVerifyingAndLeavesTheQueue)
{
    loadProduct();
    addFile ("Samples/a.tsl", "aaaa");
    applyList();
    listener.events.clear();

    manager->verify (1, true, false);
    // verify puts the product on the queue straight away.
    EXPECT_EQ (manager->getQueueSize(), 1);

    ASSERT_TRUE (test::runMessagesUntil ([this]
                                         { return manager->getGeneralPool().getNumJobs() == 0 && listener.events.contains ("queueSizeChange 0"); }));
    test::runMessages (20);

    EXPECT_EQ (record().state, product::installed);
    EXPECT_EQ (record().queueState, product::none);
    EXPECT_EQ (manager->getQueueSize(), 0);
    // The first event is the queue growing to 1. The drop to 0 comes later.
    EXPECT_EQ (listener.events.indexOf ("queueSizeChange 1"), 0);
    EXPECT_GT (listener.events.indexOf ("queueSizeChange 0"), 0);
    EXPECT_TRUE (listener.events.contains ("stateUpdate 1"));

    // A product that is queued already is left alone.
    manager->verify (1, true, false);
    // The second call comes while the product is still queued. The size stays at most 1, because
    // the first item may already have left.
    manager->verify (1, true, false);
    EXPECT_LE (manager->getQueueSize(), 1);
    test::runMessagesUntil ([this]
                            { return manager->getGeneralPool().getNumJobs() == 0 && manager->getQueueSize() == 0; });
}

TEST_F (VerifyTest, WithoutALibraryFolderTheProductIsNotInstalled)
{
    loadProduct();
    addFile ("Samples/a.tsl", "aaaa");
    applyList();
    record().state = product::installed;
    ASSERT_TRUE (library.deleteRecursively());

    // With no library folder, the product is marked not installed at once, without queueing or
    // starting a job.
    manager->verify (1, true, false);

    EXPECT_EQ (record().state, product::notInstalled);
    EXPECT_EQ (manager->getQueueSize(), 0);
    EXPECT_EQ (manager->getGeneralPool().getNumJobs(), 0);
}

TEST_F (VerifyTest, AnIncompleteProductIsDownloadedOnlyWithAutomaticUpdates)
{
    for (bool automatic : { false, true })
    {
        SCOPED_TRACE (automatic ? "automatic updates" : "no automatic updates");
        list = { { "files", nlohmann::json::array() } };
        totalLength = 0;
        actions.messages.clear();
        loadProduct();
        addFile ("Samples/a.tsl", "aaaa");
        addFile ("Samples/b.tsl", "bbbb");
        applyList();
        // b is deleted, so the product is incomplete. Its download is queued only when automatic
        // updates are on.
        library.getChildFile ("Samples/b.tsl").deleteFile();
        manager->setAutomaticUpdates (automatic);

        runVerifyJob (false, true);

        EXPECT_EQ (record().state, product::incomplete);
        EXPECT_EQ (actions.messages.contains ("flash:queued:1"), automatic);
        // Clears any queued download so that the next round starts with an empty queue.
        manager->cancelAll (false);
        test::runMessages (20);
    }
}

TEST_F (VerifyTest, ACheckThatMayDownloadBringsRequirementsThatAreNotInstalledOnlyWithAutomaticUpdates)
{
    struct Case
    {
        bool automatic;
        int requirementState;
        bool downloaded;
    };

    const Case cases[] = {
        { true, product::notInstalled, true },
        { true, product::incomplete, true },
        { true, product::installed, false },
        { false, product::notInstalled, false },
        { false, product::incomplete, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.automatic ? "automatic updates, " : "no automatic updates, ") + "requirement in state "
                      + juce::String (c.requirementState));
        list = { { "files", nlohmann::json::array() } };
        totalLength = 0;

        auto main = productObject (1, "Tarsel", "core", "Tarsel Core");
        // Product 1 lists product 2 as a requirement.
        main["PELIO_REQUIREMENTS"] = { 2 };
        load (catalogueDocument ({ "Tarsel" }, { main, productObject (2, "Tarsel", "core", "Tarsel Engine") }));
        ASSERT_TRUE (test::runMessagesUntil ([this]
                                             { return manager->getGeneralPool().getNumJobs() == 0; }));

        addFile ("Samples/a.tsl", "aaaa");
        applyList();
        // The requirement's state is set by hand. Only notInstalled and incomplete, with automatic
        // updates on, bring its download.
        manager->getProduct (2).state = c.requirementState;
        manager->setAutomaticUpdates (c.automatic);
        actions.messages.clear();

        runVerifyJob (false, true);

        EXPECT_EQ (record().state, product::installed);
        EXPECT_FALSE (actions.messages.contains ("flash:queued:1")) << "complete itself";
        EXPECT_EQ (actions.messages.contains ("flash:queued:2"), c.downloaded);
        manager->cancelAll (false);
        test::runMessages (20);
    }
}

TEST_F (VerifyTest, AnInstallerCountsWhenItsPluginIsInstalledAtTheProductsVersion)
{
    // Writes filler bytes around a fixed file info for version 4.minor.0.0.
    auto writeBinary = [] (const juce::File& file, int minor)
    {
        juce::MemoryOutputStream stream;
        stream << "code" << VersionResource::makeFixedFileInfo (4, minor, 0, 0) << "more code";
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithData (stream.getData(), stream.getDataSize()));
    };

    auto vst2 = Locations::getVst2PluginFolder().getChildFile ("Tarsel.dll");
    auto vst3 = Locations::getVst3PluginFolder().getChildFile ("Tarsel.vst3");
    auto aax = Locations::getCommonProgramFilesFolder().getChildFile ("Avid/Audio/Plug-Ins/Tarsel.aaxplugin/Contents/x64/Tarsel.aaxplugin");

    loadProduct ({ { "VERSION", "4.5.0" } });
    // Only the installer is listed, and it is not written. It counts through the plug-in binaries
    // found.
    addFile ("Setup.exe", "installer", 0, false);
    applyList();
    record().state = product::installed;

    auto check = [this]
    {
        auto linesBefore = errorLinesAbout ("Tarsel Core").size();
        auto result = manager->verifyProductFiles (record(), false, true, {});
        auto lines = errorLinesAbout ("Tarsel Core");
        lines.removeRange (0, linesBefore);
        return std::make_pair (result, lines);
    };

    auto [none, noneLines] = check();
    EXPECT_EQ (none.filesValid, 0);
    EXPECT_EQ (none.filesBroken, 0);
    // With no binaries, the installer counts as missing.
    EXPECT_EQ (noneLines, juce::StringArray ("Tarsel Core: Files missing: 1"));

    writeBinary (vst2, 5);
    writeBinary (aax, 5);
    // One binary at 4.4 while the product is at 4.5 makes the installer broken, logged as a size
    // mismatch.
    writeBinary (vst3, 4);
    auto [older, olderLines] = check();
    EXPECT_EQ (older.filesValid, 0);
    EXPECT_EQ (older.filesBroken, 1);
    EXPECT_EQ (olderLines, juce::StringArray ("Tarsel Core: Size mismatch: 1"));

    // With all three at 4.5 the installer is valid, and its listed 9 bytes count.
    writeBinary (vst3, 5);
    auto [current, currentLines] = check();
    EXPECT_EQ (current.filesValid, 1);
    EXPECT_EQ (current.bytesValid, 9) << "the listed size counts";
    EXPECT_TRUE (currentLines.isEmpty());
    EXPECT_TRUE (record().fileList.get()->files[0].isValid);
}

//==============================================================================
// A running job keeps the record and the file list it took, whatever the window
// asks of the manager meanwhile.

TEST_F (VerifyTest, ANewFileListDuringACheckLeavesTheCheckTheListItTook)
{
    loadProduct();
    addFile ("Samples/a.tsl", "aaaa");
    addFile ("Samples/pipe.tsl", "", 0, false);
    HeldFile pipe (library.getChildFile ("Samples/pipe.tsl"));

    for (int i = 0; i < 5; ++i)
        addFile ("Samples/f" + std::to_string (i) + ".tsl", std::string (100, (char) ('a' + i)));

    applyList();
    record().state = product::installed;

    manager->verify (1, true, false);
    // Returns once the check has opened the pipe, so the check is inside the list.
    ASSERT_TRUE (pipe.waitUntilRead());

    // A product document arrives while the check is inside the list (the window's
    // cards fetch documents during downloads).
    nlohmann::json newer = { { "files", { { { "NAME", "$tarsel$/Samples/b.tsl" }, { "SIZE", 4 }, { "CRC32C", 1 } } } },
                             { "total_length", 4 } };
    // A one-file list replaces the record's list while the check still holds the old one.
    ASSERT_TRUE (manager->updateFileList (record(), juce::String (newer.dump())));
    ASSERT_TRUE (test::runMessagesUntil ([this]
                                         { return ! record().fileListPending; }));
    ASSERT_EQ (record().fileList.get()->files.size(), 1u);

    // Lets the check read the pipe's end and finish against the list it took.
    pipe.release();
    ASSERT_TRUE (test::runMessagesUntil ([this]
                                         { return manager->getGeneralPool().getNumJobs() == 0; }));
    test::runMessages (20);

    EXPECT_EQ (record().fileList.get()->files.size(), 1u) << "the new list stays the product's";
    EXPECT_EQ (record().fileList.get()->files[0].name, "$tarsel$/Samples/b.tsl");
    EXPECT_EQ (record().totalLength, 4);
    EXPECT_EQ (record().queueState, product::none);
    EXPECT_EQ (manager->getQueueSize(), 0);
    // Every file of the old list is on disk, so the result is installed.
    EXPECT_EQ (record().state, product::installed) << "checked against the list it took, whose files are all there";
}

TEST_F (VerifyTest, AReloadDuringAFullCheckLeavesTheCheckItsRecord)
{
    loadProduct();
    addFile ("Samples/a.tsl", "aaaa");
    addFile ("Samples/pipe.tsl", "", 0, false);
    HeldFile pipe (library.getChildFile ("Samples/pipe.tsl"));

    for (int i = 0; i < 5; ++i)
        addFile ("Samples/f" + std::to_string (i) + ".tsl", std::string (100, (char) ('a' + i)));

    applyList();
    record().state = product::installed;

    manager->verify (1, true, false);
    ASSERT_TRUE (pipe.waitUntilRead());

    // "load_data": the check stops only between files, so emptying the pools gives
    // up waiting for it, and the catalogue goes.
    manager->reset();
    EXPECT_FALSE (manager->hasProduct (1));

    // Lets the old job run to its end.
    pipe.release();
    ASSERT_TRUE (test::runMessagesUntil ([this]
                                         { return manager->getGeneralPool().getNumJobs() == 0; }));
    test::runMessages (20);
    EXPECT_EQ (manager->getQueueSize(), 0);

    // The next catalogue starts from records of its own.
    loadProduct();
    EXPECT_EQ (record().queueState, product::none);
    EXPECT_TRUE (record().fileList.get()->files.empty());
    EXPECT_EQ (manager->getQueueSize(), 0);
}

TEST_F (VerifyTest, AJobWaitingForAFileListSleepsUntilItArrivesOrTheJobIsStopped)
{
    loadProduct();
    addFile ("Samples/a.tsl", "aaaa");
    applyList();

    // Taken once. Every case's job then runs on this thread.
    auto poolThread = generalPoolThread (*manager);

    struct Case
    {
        const char* what;
        bool deleteJob; // the uninstall job instead of a check
        bool stopJob; // the job is stopped instead of getting its list
    };

    const Case cases[] = {
        { "check, list arrives", false, false },
        { "check, stopped", false, true },
        { "uninstall, list arrives", true, false },
        { "uninstall, stopped", true, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto content = library.getChildFile ("Samples/a.tsl");
        // Written again each case, since an uninstall case deletes it.
        test::writeFile (content, "aaaa");
        ASSERT_TRUE (content.setLastModificationTime (juce::Time (listTime)));
        record().state = product::installed;

        // A list on its way to the message thread, which the test does not run yet.
        ASSERT_TRUE (manager->updateFileList (record(), juce::String (list.dump())));
        ASSERT_TRUE (record().fileListPending);

        if (c.deleteJob)
            ASSERT_TRUE (manager->deleteProduct (1));
        else
            manager->verify (1, false, false);

        // The job waits for the list asleep on its event, not in a loop around a
        // short sleep: its thread is seen blocked in futex every time it is looked at.
        auto waitingAsleep = [&]
        {
            auto* job = manager->getGeneralPool().getJob (0);
            // The job is running and its thread is blocked in futex.
            return job != nullptr && job->isRunning() && blockedSystemCall (poolThread) == SYS_futex;
        };

        bool asleep = false;

        // Up to 10000 tries, 1 ms apart, for the job to reach its wait.
        for (int i = 0; i < 10000 && ! asleep; ++i)
            if (! (asleep = waitingAsleep()))
                juce::Thread::sleep (1);

        ASSERT_TRUE (asleep) << "the job never waited asleep";

        // Twenty more looks over about 20 ms must each find it asleep.
        for (int i = 0; i < 20; ++i)
        {
            juce::Thread::sleep (1);
            ASSERT_TRUE (waitingAsleep()) << "the waiting job woke without cause";
        }

        if (c.stopJob)
        {
            // stopAll removes the waiting job at once, while the list is still pending.
            manager->stopAll();
            EXPECT_EQ (manager->getGeneralPool().getNumJobs(), 0) << "stopping the job woke it";
            EXPECT_TRUE (record().fileListPending) << "while the list was still on its way";
        }

        ASSERT_TRUE (test::runMessagesUntil ([this]
                                             { return manager->getGeneralPool().getNumJobs() == 0 && ! record().fileListPending; }));
        test::runMessages (20);

        if (! c.stopJob)
        {
            // Once the list arrives, the uninstall ends not installed and the check ends
            // installed.
            EXPECT_EQ (record().state, c.deleteJob ? product::notInstalled : product::installed) << "the job went on with the list";
        }
    }
}

TEST_F (VerifyTest, EachNameIsResolvedOnceACheck)
{
    loadProduct();
    addFile ("Samples/a.tsl", "aaaa");

    // A link in the library to the application's own folder: names through it are refused,
    // and each refusal is the trace of one resolution of the name.
    auto own = Locations::getApplicationDataFolder();
    ASSERT_TRUE (own.createDirectory());
    // The link named Own in the library leads to the application data folder.
    ASSERT_TRUE (own.createSymbolicLink (library.getChildFile ("Own"), true));
    addFile ("Own/settings.json", "{}", 0, false);
    applyList();

    auto refusals = []
    { return errorLinesAbout ("File check: refused \"$tarsel$/Own/settings.json\"").size(); };

    auto before = refusals();
    auto result = manager->verifyProductFiles (record(), false, true, {});

    // One refusal line for the check means the name was resolved once. a.tsl still counts as
    // valid, and the linked folder is untouched.
    EXPECT_EQ (refusals() - before, 1);
    EXPECT_EQ (result.filesValid, 1);
    EXPECT_TRUE (library.getChildFile ("Samples/a.tsl").existsAsFile());
    EXPECT_TRUE (own.isDirectory());
}
