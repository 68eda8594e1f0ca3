/*
 * Exercises crash reporting end to end. A separate child program is spawned with a mode and a
 * version, dies of a fatal signal and leaves a minidump in the crash folder. The tests check that
 * signal, the dump's name and its streams through CrashDumpReader, and check that truncated or
 * damaged copies never match. CrashReporter is set up on the crash folder to list this version's
 * dumps, and CrashUploadTest drives startUpload against the shared test content server, checking
 * order, fields, zip contents, failures and cancellation. crashedDump keeps one dump per process
 * so most tests reuse it instead of crashing again.
 */
#include "platform/FileTimes.h"
#include "platform/Locations.h"
#include "platform/MinidumpFormat.h"
#include "services/ApplicationInfo.h"
#include "services/CrashDumpReader.h"
#include "services/CrashReporter.h"
#include "tests/net/ServerTestSupport.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
using Orvo::CrashDumpReader;

// The version a dump must carry to match; runCrashChild hands it to the child unless a test passes
// another one.
const juce::String thisVersion (Orvo::ApplicationInfo::version);

juce::File getCrashFolder()
{
    return Locations::getApplicationDataFolder().getChildFile ("crashes");
}

/** Runs the crash child and returns the signal that ended it (0 when it exited). */
int runCrashChild (const juce::String& mode, const juce::String& version = thisVersion)
{
    // The sanitizers' own handlers would end the child their way: the child shows ours.
    test::ScopedEnvironment sanitizer ("ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:detect_leaks=0");

    // The program path comes from the PELIO_TEST_CRASH_CHILD macro, and argv needs non-const char
    // pointers, so these strings must outlive the spawn because arguments points into their
    // buffers.
    std::string program (PELIO_TEST_CRASH_CHILD), modeText (mode.toStdString()), versionText (version.toStdString());
    char* arguments[] = { program.data(), modeText.data(), versionText.data(), nullptr };

    pid_t child = 0;

    // The child gets this process's current environment, so the ASAN_OPTIONS above and any root a
    // caller set reach it.
    if (posix_spawn (&child, program.c_str(), nullptr, nullptr, arguments, environ) != 0)
        return -1;

    int status = 0;

    // A failed spawn or wait gives -1, which never equals a signal number, so the caller's
    // comparison fails instead of passing by chance.
    if (waitpid (child, &status, 0) != child)
        return -1;

    // A child that exits normally gives 0 whatever its exit code, so one that returned 3 also
    // reads as "not killed".
    return WIFSIGNALED (status) ? WTERMSIG (status) : 0;
}

juce::MemoryBlock load (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

CrashDumpReader::Contents readDump (const juce::MemoryBlock& data)
{
    // The reader gets only a pointer and a size; the truncation test relies on it never reading
    // past that size.
    return CrashDumpReader::read (data.getData(), data.getSize());
}

/** The one dump a crash child of this version leaves, made once per test process
    in a sandbox root of its own.
*/
juce::MemoryBlock crashedDump()
{
    // The function-local static runs the lambda only on the first call. If that run finds no dump,
    // the block stays empty for the whole process, and later size assertions catch it.
    static juce::MemoryBlock dump = []
    {
        auto root = test::makeFolder ("dump-maker");
        // The child writes under a root of its own, so tests that wipe the crash folder neither
        // remove this dump nor see it; the old root comes back when the lambda's scope ends.
        test::ScopedEnvironment ownRoot ("PELIO_ROOT", root.getFullPathName().toRawUTF8());
        EXPECT_EQ (runCrashChild ("segv"), SIGSEGV);
        auto files = getCrashFolder().findChildFiles (juce::File::findFiles, false, "*.dmp");
        EXPECT_EQ (files.size(), 1);
        // Returning an empty block instead of failing hard lets the EXPECTs above report why.
        return files.isEmpty() ? juce::MemoryBlock() : load (files.getFirst());
    }();

    return dump;
}

//==============================================================================
struct CrashCase
{
    // Passed to the child as its first argument to choose how it crashes.
    const char* mode;
    // The signal the child must die of; the same number must appear as the dump's exception code.
    int signal;
};

class CrashChildTest : public ::testing::TestWithParam<CrashCase>
{
};

// The child dies of the same signal as without us, and leaves a dump of this
// version that carries no memory.
TEST_P (CrashChildTest, LeavesADumpOfThisVersionWithoutMemory)
{
    auto folder = getCrashFolder();
    // Wiping the folder first makes the single-dump assertion below meaningful.
    folder.deleteRecursively();

    EXPECT_EQ (runCrashChild (GetParam().mode), GetParam().signal);

    auto dumps = folder.findChildFiles (juce::File::findFiles, false, "*.dmp");
    ASSERT_EQ (dumps.size(), 1);
    // Dump names start with the product name, the version and today's date.
    EXPECT_TRUE (dumps[0].getFileName().startsWith ("Orvo Pelio " + thisVersion + " " + juce::Time::getCurrentTime().formatted ("%Y-%m-%d")))
        << dumps[0].getFileName();

    auto contents = readDump (load (dumps[0]));
    ASSERT_TRUE (contents.readable);

    // The exact streams and their order: system info, module list and exception, and nothing that
    // holds memory.
    EXPECT_EQ (contents.streamTypes,
               juce::Array<juce::uint32> ({ MinidumpFormat::systemInfoStream, MinidumpFormat::moduleListStream, MinidumpFormat::exceptionStream }));

    for (auto memoryStream : { MinidumpFormat::threadListStream, MinidumpFormat::memoryListStream, MinidumpFormat::memory64ListStream })
        EXPECT_FALSE (contents.streamTypes.contains (memoryStream));

    ASSERT_EQ (contents.modules.size(), 1u);
    // The only module recorded is the child executable under its full path, with the version that
    // was passed to it.
    EXPECT_EQ (contents.modules[0].name, juce::File (PELIO_TEST_CRASH_CHILD).getFullPathName());
    EXPECT_EQ (contents.modules[0].version, thisVersion);

    ASSERT_TRUE (contents.hasException);
    EXPECT_EQ (contents.exceptionCode, (juce::uint32) GetParam().signal);
    EXPECT_GT (contents.registerCount, 0u);
    // More than one return address means the stack was walked past the faulting frame.
    EXPECT_GT (contents.returnAddresses.size(), 1);
    EXPECT_NE (contents.exceptionAddress, 0u);

    Orvo::CrashReporter reporter;
    // The upload URL is empty and the user id is nonzero; this test only lists dumps.
    reporter.setup ("pelio", "Orvo Pelio", thisVersion, folder.getFullPathName(), 999999, {});
    EXPECT_EQ (reporter.findDumpsOfThisVersion(), juce::Array<juce::File> ({ dumps[0] }));

    // This start's dump gets a name of its own beside the one of the earlier start.
    auto ownName = reporter.getDumpFile().getFileName();
    EXPECT_EQ (reporter.getDumpFile().getParentDirectory(), folder);
    // For example, an existing "X.dmp" makes this start's own file "X (2).dmp".
    EXPECT_TRUE (ownName.startsWith (dumps[0].getFileNameWithoutExtension()) && ownName.endsWith ("(2).dmp")) << ownName;
}

// The name generator makes each case's name its mode; "overflow" is expected to end in SIGSEGV
// like a plain segv.
INSTANTIATE_TEST_SUITE_P (FatalSignals, CrashChildTest, ::testing::Values (CrashCase { "segv", SIGSEGV }, CrashCase { "abort", SIGABRT }, CrashCase { "fpe", SIGFPE }, CrashCase { "ill", SIGILL }, CrashCase { "bus", SIGBUS }, CrashCase { "overflow", SIGSEGV }), [] (const auto& testInfo)
                          { return std::string (testInfo.param.mode); });

//==============================================================================
// Every shorter copy of a real dump is read without a byte past its end (the
// sanitizer build checks that) and is not taken for a dump of this version,
// save for the missing terminator of the last name, which nobody reads.
TEST (CrashDumpReader, TruncatedDumpsAreNeverReadPastTheirEnd)
{
    auto dump = crashedDump();
    // The whole dump must match first, or every refusal below would prove nothing.
    ASSERT_TRUE (CrashDumpReader::matches (readDump (dump), thisVersion, {}));

    // Lengths run from 0 to size minus 3; the last two prefixes lose only bytes of the last name's
    // terminator and are left out. For a 1000-byte dump, lengths 0 to 997 are tried.
    for (size_t length = 0; length + 2 < dump.getSize(); ++length)
    {
        juce::MemoryBlock prefix (dump.getData(), length);
        EXPECT_FALSE (CrashDumpReader::matches (readDump (prefix), thisVersion, {})) << length;
    }
}

// Offsets and counts that point anywhere are checked before they are used.
TEST (CrashDumpReader, DamagedOffsetsAreRefused)
{
    auto dump = crashedDump();
    // Guards the raw reads below against an empty or tiny cached dump.
    ASSERT_GT (dump.getSize(), 500u);

    auto readUint32 = [&dump] (size_t offset)
    {
        // Reads a little-endian 32-bit value with no bounds check; the offsets come from the dump
        // itself.
        return juce::ByteOrder::littleEndianInt (static_cast<const char*> (dump.getData()) + offset);
    };

    const auto directory = readUint32 (MinidumpFormat::headerDirectoryOffset);
    // Relies on the stream order asserted by the child test: entry 1 is the module list and entry
    // 2 the exception, and plus 8 reads the entry's offset field.
    const auto moduleList = readUint32 (directory + MinidumpFormat::directoryEntrySize + 8);
    const auto exception = readUint32 (directory + 2 * MinidumpFormat::directoryEntrySize + 8);

    struct Damage
    {
        const char* what;
        size_t offset;
        juce::uint32 value;
    };

    // Each damage overwrites four bytes with values that point past the end, counts or sizes far
    // beyond the data, or a different signature.
    const Damage damages[] = {
        { "signature", 0, 0x504d444e },
        { "stream count", MinidumpFormat::headerStreamCountOffset, 0xffffffff },
        { "directory offset", MinidumpFormat::headerDirectoryOffset, 0xfffffff0 },
        { "module list size", directory + MinidumpFormat::directoryEntrySize + 4, 0xffffffff },
        { "module list offset", directory + MinidumpFormat::directoryEntrySize + 8, (juce::uint32) dump.getSize() - 2 },
        { "module count", moduleList, 0x10000000 },
        { "module name offset", moduleList + 4 + MinidumpFormat::moduleNameOffset, (juce::uint32) dump.getSize() - 3 },
        { "module name length", readUint32 (moduleList + 4 + MinidumpFormat::moduleNameOffset), 0x7ffffffe },
        { "context offset", exception + MinidumpFormat::exceptionContextOffset + 4, 0xfffffff8 },
        { "context size", exception + MinidumpFormat::exceptionContextOffset, 0xffffff00 },
    };

    for (auto& damage : damages)
    {
        // A fresh copy per damage, so each read sees exactly one damaged field.
        auto copy = dump;
        auto* bytes = static_cast<juce::uint8*> (copy.getData()) + damage.offset;

        // Writes the value least significant byte first, matching the little-endian format.
        for (int i = 0; i < 4; ++i)
            bytes[i] = (juce::uint8) (damage.value >> (8 * i));

        EXPECT_FALSE (CrashDumpReader::matches (readDump (copy), thisVersion, {})) << damage.what;
    }
}

// Only this version's dumps are listed: not another version's, not a broken one,
// not a file that merely has the name.
TEST (CrashReporterScan, ListsOnlyWholeDumpsOfThisVersion)
{
    auto folder = getCrashFolder();
    folder.deleteRecursively();

    // The child stamps its dump with this other version instead of thisVersion.
    ASSERT_EQ (runCrashChild ("abort", "3.0.18"), SIGABRT);
    auto foreign = folder.findChildFiles (juce::File::findFiles, false, "*.dmp");
    ASSERT_EQ (foreign.size(), 1);
    // Confirms the foreign dump really carries the other version, so its absence from the list
    // below means something.
    EXPECT_EQ (readDump (load (foreign[0])).modules.at (0).version, "3.0.18");

    auto dump = crashedDump();
    auto good = folder.getChildFile ("good.dmp");
    ASSERT_TRUE (good.replaceWithData (dump.getData(), dump.getSize()));
    // Half of a real dump, and a text file beginning with the signature text, both under the .dmp
    // pattern.
    ASSERT_TRUE (folder.getChildFile ("truncated.dmp").replaceWithData (dump.getData(), dump.getSize() / 2));
    ASSERT_TRUE (folder.getChildFile ("text.dmp").replaceWithText ("MDMP but nothing else"));

    Orvo::CrashReporter reporter;
    reporter.setup ("pelio", "Orvo Pelio", thisVersion, folder.getFullPathName(), 999999, {});
    // Only good.dmp is listed even though its name does not follow the naming pattern, so listing
    // goes by content rather than by name.
    EXPECT_EQ (reporter.findDumpsOfThisVersion(), juce::Array<juce::File> ({ good }));
    // Listing leaves a rejected dump on disk.
    EXPECT_TRUE (foreign[0].existsAsFile()) << "another version's dump stays";
}

//==============================================================================
/** Dumps with chosen modification times in a crash folder, and a reporter on it. */
class CrashUploadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = &test::useContentServer();
        // The server is shared, so uploads from earlier tests are cleared first.
        ASSERT_TRUE (server->clearCrashUploads());
        folder = getCrashFolder();
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory());
        // Makes the cached dump first; it is created in its own root, so it adds no file to this
        // folder.
        ASSERT_GT (crashedDump().getSize(), 0u);
    }

    void TearDown() override { server->clearCrashUploads(); }

    juce::File addDump (const juce::String& name, juce::int64 modified, const juce::MemoryBlock& data = crashedDump())
    {
        auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
        // The modification time is what startUpload compares with the last upload time.
        EXPECT_TRUE (FileTimes::setModificationTime (file, modified));
        return file;
    }

    struct Outcome
    {
        bool called = false, ok = false;
        juce::Time newest;
    };

    Outcome upload (juce::Time lastUpload, int userId = 999999)
    {
        Orvo::CrashReporter reporter;
        reporter.setup ("pelio", "Orvo Pelio", thisVersion, folder.getFullPathName(), userId, server->baseUrl + "/crash/");

        Outcome outcome;
        // The completion writes into outcome by reference, so outcome must outlive it; the wait
        // below keeps it alive until the completion has run.
        reporter.startUpload (10, lastUpload, [&outcome] (bool ok, juce::Time newest)
                              {
                                  outcome.called = true;
                                  outcome.ok = ok;
                                  outcome.newest = newest; });

        EXPECT_TRUE (test::runMessagesUntil ([&outcome]
                                             { return outcome.called; },
                                             60000));
        return outcome;
    }

    static juce::StringArray leftInTemporaryFolder()
    {
        juce::StringArray names;

        // Any temporary file with this prefix left after a run counts as something the reporter
        // failed to remove.
        for (auto& name : test::getChildNames (Locations::getTemporaryFolder()))
            if (name.startsWith ("pelio-crash-"))
                names.add (name);

        return names;
    }

    const test::ContentServer* server = nullptr;
    juce::File folder;
    const juce::int64 day = 24 * 60 * 60 * 1000;
    // The reference last-upload time; dumps are placed whole days (in milliseconds) before or
    // after it.
    const juce::int64 lastTime = juce::Time (2026, 10, 1, 12, 0).toMilliseconds();
};

// New dumps of this version go up, oldest first, with the fields and a zip of
// the dump; older dumps and other versions' dumps stay behind.
TEST_F (CrashUploadTest, UploadsNewDumpsOfThisVersionZipped)
{
    // Builds another version's dump in this folder, keeps its bytes and deletes the file, so only
    // the dumps added below remain.
    const auto foreignData = [this]
    {
        EXPECT_EQ (runCrashChild ("abort", "2.9.1"), SIGABRT);
        auto files = folder.findChildFiles (juce::File::findFiles, false, "*.dmp");
        EXPECT_EQ (files.size(), 1);
        auto data = load (files[0]);
        files[0].deleteFile();
        return data;
    }();

    // Exactly at lastTime it counts as not new, so only times strictly later than the last upload
    // go up.
    addDump ("Orvo Pelio old.dmp", lastTime);
    addDump ("Orvo Pelio b.dmp", lastTime + 2 * day);
    addDump ("Orvo Pelio a.dmp", lastTime + day);
    addDump ("Orvo Pelio foreign.dmp", lastTime + 3 * day, foreignData);

    auto outcome = upload (juce::Time (lastTime));
    EXPECT_TRUE (outcome.ok);
    // Newest is the latest uploaded dump (b), not the foreign dump three days later, which is
    // skipped.
    EXPECT_EQ (outcome.newest.toMilliseconds(), lastTime + 2 * day);

    auto uploads = server->getCrashUploads();
    // a goes before b though it was added after it: order follows modification time, oldest first.
    ASSERT_EQ (uploads.size(), 2u) << uploads.dump();

    const char* expectedNames[] = { "Orvo Pelio a", "Orvo Pelio b" };

    for (size_t i = 0; i < 2; ++i)
    {
        auto& entry = uploads[i];
        // Platform is "win" even on this POSIX test host, and the user id is sent as a string.
        EXPECT_EQ (entry["fields"], (nlohmann::json { { "product", "pelio" }, { "platform", "win" }, { "version", thisVersion.toStdString() }, { "userID", "999999" } }));
        EXPECT_EQ (entry["fileName"], std::string (expectedNames[i]) + ".zip");
        EXPECT_EQ (entry["contentType"], "application/zip");

        // storedAs is where the server saved the received file.
        juce::ZipFile zip (juce::File (juce::String (entry["storedAs"].get<std::string>())));
        ASSERT_EQ (zip.getNumEntries(), 1);
        EXPECT_EQ (zip.getEntry (0)->filename, juce::String (expectedNames[i]) + ".dmp");
        std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (0));
        ASSERT_NE (stream, nullptr);
        juce::MemoryBlock unzipped;
        stream->readIntoMemoryBlock (unzipped);
        EXPECT_EQ (unzipped, crashedDump());
    }

    EXPECT_TRUE (leftInTemporaryFolder().isEmpty()) << leftInTemporaryFolder().joinIntoString (", ");
    // All four dumps remain: uploading deletes none of them.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.dmp").size(), 4) << "dumps stay";
}

// A failure ends the run: nothing after it is tried, and the time stays where it was.
TEST_F (CrashUploadTest, StopsAtTheFirstFailureAndKeepsTheOldTime)
{
    addDump ("first.dmp", lastTime + day);
    addDump ("second.dmp", lastTime + 2 * day);

    struct Failure
    {
        const char* what;
        test::FaultRule rule;
    };

    test::FaultRule notSuccess;
    notSuccess.pathContains = "/crash/";
    // Each rule takes effect once, so the retry after the loop finds a normal server.
    notSuccess.count = 1;
    // The answer's body reports an error status, which must count as failure.
    notSuccess.body = R"({"status":"error"})";

    auto serverError = test::answering ("/crash/", 500);
    serverError.count = 1;

    test::FaultRule cutShort;
    cutShort.pathContains = "/crash/";
    cutShort.count = 1;
    // The server closes the connection after five bytes of the answer.
    cutShort.closeAfterBytes = 5;

    for (auto& failure : { Failure { "not success", notSuccess }, Failure { "server error", serverError }, Failure { "cut short", cutShort } })
    {
        ASSERT_TRUE (server->clearRequestLog());
        // The rule is active only within this loop pass.
        test::Faults faults (failure.rule);

        auto outcome = upload (juce::Time (lastTime));
        EXPECT_FALSE (outcome.ok) << failure.what;
        EXPECT_EQ (outcome.newest.toMilliseconds(), lastTime) << failure.what;
        // Exactly one request: after the first dump fails, the second is never tried.
        EXPECT_EQ (test::requestsTo ("/crash/").size(), 1u) << failure.what;
        EXPECT_TRUE (leftInTemporaryFolder().isEmpty()) << failure.what;
    }

    // The next start sends both, having stored nothing.
    auto outcome = upload (juce::Time (lastTime));
    EXPECT_TRUE (outcome.ok);
    EXPECT_EQ (outcome.newest.toMilliseconds(), lastTime + 2 * day);
}

TEST_F (CrashUploadTest, NothingNewIsSuccessWithTheOldTime)
{
    // Both are at or before lastTime, so nothing counts as new.
    addDump ("old.dmp", lastTime);
    addDump ("older.dmp", lastTime - day);
    ASSERT_TRUE (server->clearRequestLog());

    auto outcome = upload (juce::Time (lastTime));
    EXPECT_TRUE (outcome.ok);
    EXPECT_EQ (outcome.newest.toMilliseconds(), lastTime);
    // Success with no request at all, and the time unchanged.
    EXPECT_TRUE (test::requestsTo ("/crash/").empty());
}

TEST_F (CrashUploadTest, UserIdZeroUploadsNothing)
{
    addDump ("new.dmp", lastTime + day);
    ASSERT_TRUE (server->clearRequestLog());

    // User id 0 reports failure, sends no request and keeps the old time.
    auto outcome = upload (juce::Time (lastTime), 0);
    EXPECT_FALSE (outcome.ok);
    EXPECT_EQ (outcome.newest.toMilliseconds(), lastTime);
    EXPECT_TRUE (test::requestsTo ("/crash/").empty());
    EXPECT_TRUE (server->getCrashUploads().empty());
}
} // namespace

namespace
{
// Closing while an answer crawls in cancels the upload: the reporter goes away
// without waiting for the server, and its completion is never called.
TEST_F (CrashUploadTest, ClosingDuringAnUploadCancelsItWithoutCompletion)
{
    addDump ("new.dmp", lastTime + day);
    // Slows the server's answers to /crash/ so the upload is still running when the reporter goes
    // away.
    test::Faults faults (test::throttled ("/crash/", 1));

    bool called = false;
    {
        Orvo::CrashReporter reporter;
        reporter.setup ("pelio", "Orvo Pelio", thisVersion, folder.getFullPathName(), 999999, server->baseUrl + "/crash/");
        reporter.startUpload (0, juce::Time (lastTime), [&called] (bool, juce::Time)
                              { called = true; });

        // The log line shows the upload has begun; leaving the block then destroys the reporter
        // mid-upload.
        ASSERT_TRUE (test::runMessagesUntil ([]
                                             { return test::logMessages().joinIntoString ("\n").contains ("Uploading crash log: "); }));
    }

    // Gives a late completion the chance to run; it must not.
    test::runMessages (200);
    EXPECT_FALSE (called);
    EXPECT_TRUE (leftInTemporaryFolder().isEmpty());
}
} // namespace
