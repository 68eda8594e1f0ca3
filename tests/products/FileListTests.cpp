/*
 * Drives a product's file-list document along its whole path. The text is parsed into a FileList
 * and handed to the manager from a worker thread. It is then put in place on the message thread,
 * after which fileListPending clears and the listener sees "fileListUpdated 1". The fixture loads
 * a one-product catalogue (id 1) whose library folder is a fresh test folder, and every test works
 * on that record. Tests cover which entries are dropped, kept or kept as unusable, which whole
 * documents are refused without touching the record, the limits and stop callback of read, and the
 * per-product cache file.
 */
#include "platform/Locations.h"
#include "products/jobs/FileList.h"
#include "products/jobs/UpdateFileListJob.h"
#include "services/Logging.h"
#include "tests/products/ManagerTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

/*  File-list documents: reading, applying to a product on the message thread, the cache. */

namespace
{
using test::catalogueDocument;
using test::productObject;

// Builds one entry of the "files" array with the upper-case keys the reader looks for; crc is
// unsigned so checksums above the signed 32-bit range, such as 4294967295, can be written as
// positive numbers.
nlohmann::json fileEntry (const std::string& name, juce::int64 size, juce::uint32 crc)
{
    return { { "NAME", name }, { "SIZE", size }, { "CRC32C", crc } };
}

// Gathers the message of every error-level log entry, so tests can check which names were refused
// and with what reason.
juce::StringArray errorLines()
{
    juce::StringArray lines;

    for (auto& entry : Orvo::Logging::getInstance()->getEntries())
        if (entry.level == Orvo::logError)
            lines.add (entry.message);

    return lines;
}

class FileListTest : public test::ManagerTest
{
protected:
    // The library folder for "Tarsel" is stored before the manager is made and the catalogue
    // loaded; an ASSERT failing here stops the test before its body runs.
    void SetUp() override
    {
        test::ManagerTest::SetUp();
        library = test::makeFolder ("library");
        storeLibraryFolder ("Tarsel", library);
        makeManager();
        load (catalogueDocument ({ "Tarsel" }, { productObject (1, "Tarsel", "core", "Tarsel Core") }));
        ASSERT_TRUE (manager->hasProduct (1));
        // Waits for the general pool to drain, so jobs started by loading the catalogue do not run
        // during the test body.
        ASSERT_TRUE (test::runMessagesUntil ([this]
                                             { return manager->getGeneralPool().getNumJobs() == 0; }));
    }

    product::Instance& record() { return manager->getProduct (1); }

    /** Applies a document from a worker thread, as the jobs do, and waits until it is in place. */
    bool apply (const juce::String& text)
    {
        // EXPECT rather than ASSERT is used below because gtest's ASSERT macros can only appear in
        // functions returning void; a refused document returns at once without running messages.
        bool accepted = false;
        std::thread worker ([&]
                            { accepted = manager->updateFileList (record(), text); });
        worker.join();

        if (accepted)
        {
            EXPECT_TRUE (test::runMessagesUntil ([this]
                                                 { return ! record().fileListPending; }));
        }

        return accepted;
    }

    juce::File library;
};
} // namespace

//==============================================================================
TEST_F (FileListTest, AppliesFilesUrlsAndTotalLengthOnTheMessageThread)
{
    // Two URL keys exceed 2147483647, the largest signed 32-bit value, so they only match the
    // files' checksums if read as unsigned; key "17" matches no file but is still kept, giving
    // three URLs.
    nlohmann::json document = { { "urls", { { "4294967295", "https://cdn/a" }, { "3000000000", "https://cdn/b" }, { "17", "https://cdn/c" } } },
                                { "files", { fileEntry ("$tarsel$/Samples/a.tsl", 10, 4294967295u), fileEntry ("$tarsel$/b.fxp", 20, 3000000000u) } },
                                { "total_length", 30 } };
    // Only the first entry gets MTIME, so the second shows the default of 0.
    document["files"][0]["MTIME"] = "2024-03-01T12:00:00Z";

    bool accepted = false;
    std::thread worker ([&]
                        { accepted = manager->updateFileList (record(), juce::String (document.dump())); });
    worker.join();

    ASSERT_TRUE (accepted);
    // Straight after the worker returns, the change is still queued: the flag is set and the
    // record still holds its earlier, empty list.
    EXPECT_TRUE (record().fileListPending) << "set until the message thread has put the list in place";
    EXPECT_TRUE (record().fileList.get()->files.empty());

    ASSERT_TRUE (test::runMessagesUntil ([this]
                                         { return ! record().fileListPending; }));
    EXPECT_TRUE (listener.events.contains ("fileListUpdated 1"));
    EXPECT_TRUE (listener.allOnMessageThread);

    auto& files = record().fileList.get()->files;
    ASSERT_EQ (files.size(), 2u);
    EXPECT_EQ (files[0].name, "$tarsel$/Samples/a.tsl");
    EXPECT_EQ (files[0].size, 10);
    EXPECT_EQ (files[0].crc32c, 4294967295u);
    EXPECT_EQ (files[0].modificationTime, juce::Time::fromISO8601 ("2024-03-01T12:00:00Z").toMilliseconds());
    EXPECT_NE (files[0].modificationTime, 0);
    EXPECT_EQ (files[1].modificationTime, 0) << "no MTIME means 0";
    EXPECT_EQ (record().totalLength, 30);

    // Keys above the signed range are read as unsigned: each file's URL is found under its checksum.
    EXPECT_EQ (record().fileList.get()->urls.at (files[0].crc32c), "https://cdn/a");
    EXPECT_EQ (record().fileList.get()->urls.at (files[1].crc32c), "https://cdn/b");
    EXPECT_EQ (record().fileList.get()->urls.size(), 3u);
}

TEST_F (FileListTest, LeavesOutPresetFilesOfAnyCaseAndTheSystemFolder)
{
    // Both .nksf spellings and the entry under $nks_system$ are dropped without a trace in the
    // list, leaving one of the four entries.
    nlohmann::json document = { { "files", { fileEntry ("$tarsel$/Kit.NKSF", 1, 1), fileEntry ("$tarsel$/Kit.nksf", 1, 2), fileEntry ("$tarsel$/$nks_system$/x.png", 1, 3), fileEntry ("$tarsel$/keep.tsl", 1, 4) } },
                                { "total_length", 4 } };

    ASSERT_TRUE (apply (juce::String (document.dump())));
    ASSERT_EQ (record().fileList.get()->files.size(), 1u);
    EXPECT_EQ (record().fileList.get()->files[0].name, "$tarsel$/keep.tsl");
}

TEST_F (FileListTest, ADocumentWithoutTotalLengthKeepsTheOldOne)
{
    // The first document sets 1234; the second omits total_length and must leave it alone while
    // still replacing the files.
    ASSERT_TRUE (apply (R"({ "files": [], "total_length": 1234 })"));
    ASSERT_EQ (record().totalLength, 1234);

    ASSERT_TRUE (apply (juce::String (nlohmann::json ({ { "files", { fileEntry ("$tarsel$/a.tsl", 5, 9) } } }).dump())));
    EXPECT_EQ (record().totalLength, 1234);
    EXPECT_EQ (record().fileList.get()->files.size(), 1u);
}

TEST_F (FileListTest, TextThatIsNotAnObjectIsRefusedAndChangesNothing)
{
    ASSERT_TRUE (apply (juce::String (nlohmann::json ({ { "files", { fileEntry ("$tarsel$/a.tsl", 5, 9) } }, { "total_length", 5 } }).dump())));
    listener.events.clear();

    // Each text is empty, not JSON, cut short, or valid JSON that is not an object; each is
    // refused on the calling thread and never raises the pending flag.
    for (auto* text : { "", "not json", "[1, 2, 3]", "{ \"files\": [", "\"text\"", "42" })
    {
        EXPECT_FALSE (manager->updateFileList (record(), text)) << text;
        EXPECT_FALSE (record().fileListPending) << text;
    }

    // Running messages afterwards shows that no refused call queued anything for later.
    test::runMessages (50);
    EXPECT_EQ (record().fileList.get()->files.size(), 1u);
    EXPECT_EQ (record().totalLength, 5);
    EXPECT_FALSE (listener.events.contains ("fileListUpdated 1"));
}

TEST_F (FileListTest, NamesThatWouldLeaveTheirFolderAreRefusedAndLogged)
{
    // The first three names climb out of the folder or jump to a root path, and the fourth lacks
    // the "$tarsel$" placeholder; all four are dropped and logged, while fine.tsl is kept and not
    // logged.
    nlohmann::json document = { { "files", { fileEntry ("$tarsel$/../../etc/passwd", 1, 1), fileEntry ("$tarsel$//etc/passwd", 1, 2), fileEntry ("$tarsel$/Samples/../../outside.tsl", 1, 3), fileEntry ("no-placeholder.tsl", 1, 4), fileEntry ("$tarsel$/Samples/fine.tsl", 1, 5) } },
                                { "total_length", 5 } };

    ASSERT_TRUE (apply (juce::String (document.dump())));
    ASSERT_EQ (record().fileList.get()->files.size(), 1u);
    EXPECT_EQ (record().fileList.get()->files[0].name, "$tarsel$/Samples/fine.tsl");

    auto errors = errorLines().joinIntoString ("\n");
    EXPECT_TRUE (errors.contains ("$tarsel$/../../etc/passwd")) << errors;
    EXPECT_TRUE (errors.contains ("$tarsel$//etc/passwd")) << errors;
    EXPECT_TRUE (errors.contains ("outside.tsl")) << errors;
    EXPECT_TRUE (errors.contains ("no-placeholder.tsl")) << errors;
    EXPECT_FALSE (errors.contains ("fine.tsl")) << errors;
}

TEST_F (FileListTest, NamesThatAreNotStrictlyInsideTheirFolderAreRefusedWithTheirReason)
{
    // Each stays inside its folder by the letters, yet each is refused for a reason of its own.
    const std::pair<const char*, const char*> cases[] = {
        { "$tarsel$/a/../b.tsl", "(\"..\" in name)" },
        { "$tarsel$", "(no file name after the placeholder)" },
        { "$tarsel$/", "(no file name after the placeholder)" },
        { "$tarsel$/.", "(no file name after the placeholder)" },
    };

    // One valid entry comes first so the list is not empty, and only it should remain after the
    // four cases are appended.
    nlohmann::json document = { { "files", { fileEntry ("$tarsel$/b.tsl", 1, 9) } }, { "total_length", 1 } };

    for (auto& [name, reason] : cases)
        document["files"].push_back (fileEntry (name, 1, 1));

    ASSERT_TRUE (apply (juce::String (document.dump())));
    ASSERT_EQ (record().fileList.get()->files.size(), 1u);
    EXPECT_EQ (record().fileList.get()->files[0].name, "$tarsel$/b.tsl");

    auto errors = errorLines();

    for (auto& [name, reason] : cases)
        EXPECT_TRUE (errors.contains ("File list of 1: refused \"" + juce::String (name) + "\" " + reason)) << errors.joinIntoString ("\n");
}

TEST_F (FileListTest, UnreadableEntriesStayAsFilesThatAreNeverUsable)
{
    // Every entry but the last is malformed in its own way; every URL key or value is unreadable
    // (negative, not numeric, above 32 bits, not a string), so the urls map ends up empty.
    auto document = nlohmann::json::parse (R"({ "files": [
        { "NAME": "$tarsel$/negative.tsl", "SIZE": -1, "CRC32C": 1 },
        { "NAME": "$tarsel$/nocrc.tsl", "SIZE": 1 },
        { "NAME": "$tarsel$/bigcrc.tsl", "SIZE": 1, "CRC32C": 4294967296 },
        { "NAME": "$tarsel$/fraction.tsl", "SIZE": 1.5, "CRC32C": 1 },
        { "NAME": "$tarsel$/textsize.tsl", "SIZE": "1", "CRC32C": 1 },
        { "NAME": "$tarsel$/hugesize.tsl", "SIZE": 18446744073709551615, "CRC32C": 1 },
        { "NAME": "$tarsel$/numbertime.tsl", "SIZE": 1, "CRC32C": 1, "MTIME": 1700000000 },
        { "NAME": 7, "SIZE": 1, "CRC32C": 1 },
        "not an object",
        { "NAME": "$tarsel$/signed.tsl", "SIZE": 1, "CRC32C": -1 } ],
        "urls": { "-1": "x", "12a": "y", "4294967296": "z", "5": 6 } })");

    ASSERT_TRUE (apply (juce::String (document.dump())));

    auto list = record().fileList.get();
    auto& files = list->files;
    // Unlike refused names, malformed entries are kept, in their document order, but marked
    // unusable so the product counts as incomplete.
    ASSERT_EQ (files.size(), 10u) << "every entry is a file the product should have";

    for (size_t i = 0; i < 9; ++i)
        EXPECT_FALSE (files[i].isUsable) << i << " " << files[i].name;

    EXPECT_EQ (files[0].name, "$tarsel$/negative.tsl");
    // The entry whose NAME is a number is kept with an empty name.
    EXPECT_EQ (files[7].name, "") << "no name to keep";
    EXPECT_TRUE (files[9].isUsable);
    // CRC32C of -1 is accepted as 0xffffffff, since both are the same 32 bits.
    EXPECT_EQ (files[9].crc32c, 0xffffffffu) << "the signed form of the same 32 bits";
    EXPECT_TRUE (list->urls.empty());

    auto errors = errorLines().joinIntoString ("\n");
    EXPECT_TRUE (errors.contains ("fraction.tsl")) << errors;

    // A check finds them missing, however the disk looks: the product is incomplete.
    test::writeFile (library.getChildFile ("negative.tsl"), "x");
    auto totals = manager->verifyProductFiles (record(), false, true, {});
    EXPECT_FALSE (files[0].isValid);
    EXPECT_EQ (totals.filesValid, 0);
}

TEST_F (FileListTest, AListBeyondItsLimitsOrStoppedWhileReadIsRefused)
{
    product::FileList list;
    juce::StringArray refused;

    std::string many = R"({ "files": [)";

    // The loop runs maximumEntries + 1 times, since i goes from 0 to maximumEntries inclusive, one
    // entry over the limit.
    for (size_t i = 0; i <= product::FileList::maximumEntries; ++i)
        many += (i > 0 ? "," : "") + std::string (R"({"NAME":"$tarsel$/a.tsl","SIZE":1,"CRC32C":1})");

    many += "] }";
    EXPECT_FALSE (product::FileList::read (juce::String (many), list, refused)) << "one file too many";
    EXPECT_TRUE (list.files.empty());
    EXPECT_TRUE (errorLines().joinIntoString ("\n").contains ("File list refused: more than 250000 files"));

    std::string urls = R"({ "files": [], "urls": {)";

    // The same one-over count applies to URL keys, numbered 0 to maximumEntries.
    for (size_t i = 0; i <= product::FileList::maximumEntries; ++i)
        urls += (i > 0 ? ",\"" : "\"") + std::to_string (i) + "\":\"x\"";

    urls += "} }";
    EXPECT_FALSE (product::FileList::read (juce::String (urls), list, refused)) << "one address too many";

    // A value too large to be an entry, where the entries do not hold it.
    std::string wide = R"({ "files": [], "other": [)";

    // 100001 numbers under a key the reader does not keep still make read fail, so the limit
    // covers the whole document, not just kept entries.
    for (int i = 0; i <= 100000; ++i)
        wide += (i > 0 ? ",0" : "0");

    wide += "] }";
    EXPECT_FALSE (product::FileList::read (juce::String (wide), list, refused));

    // Stopped while it reads: nothing is kept, and it was asked while reading.
    std::string text = R"({ "files": [)";

    // 20000 entries make a long enough read for the stop callback to be asked several times.
    for (int i = 0; i < 20000; ++i)
        text += (i > 0 ? "," : "") + std::string (R"({"NAME":"$tarsel$/b.tsl","SIZE":1,"CRC32C":1})");

    text += "] }";
    int asked = 0;
    // The callback returns true on its third call; read then fails with exactly three calls made
    // and leaves list.files empty.
    EXPECT_FALSE (product::FileList::read (juce::String (text), list, refused, [&]
                                           { return ++asked >= 3; }));
    EXPECT_EQ (asked, 3);
    EXPECT_TRUE (list.files.empty());

    int askedToTheEnd = 0;
    // With a callback that never stops, all 20000 entries are kept even though every name is the
    // same.
    EXPECT_TRUE (product::FileList::read (juce::String (text), list, refused, [&]
                                          { ++askedToTheEnd; return false; }));
    EXPECT_GT (askedToTheEnd, 3);
    EXPECT_EQ (list.files.size(), 20000u);

    // The manager's operation passes the question on.
    EXPECT_FALSE (manager->updateFileList (record(), juce::String (text), []
                                           { return true; }));
    EXPECT_FALSE (record().fileListPending);
}

TEST_F (FileListTest, AListForARecordThatWasReplacedMeanwhileIsDropped)
{
    // The document is accepted and its apply queued, then reset removes the product before
    // messages run; the queued apply must find no record and send no event.
    ASSERT_TRUE (manager->updateFileList (record(), R"({ "files": [], "total_length": 99 })"));
    manager->reset();
    test::runMessages (50);
    EXPECT_FALSE (manager->hasProduct (1));
    EXPECT_FALSE (listener.events.contains ("fileListUpdated 1"));
}

//==============================================================================
TEST_F (FileListTest, TheCacheHoldsTheDocumentWithoutUrls)
{
    auto folder = ProductManager::getFileListCacheFolder();
    // The cache folder is "cache/products" under the application data folder and exists once the
    // manager is set up.
    EXPECT_EQ (folder, Locations::getApplicationDataFolder().getChildFile ("cache/products"));
    EXPECT_TRUE (folder.isDirectory());

    // The URL carries a token, which must not reach the cache; last_modification is a key the
    // cache is expected to keep.
    nlohmann::json document = { { "urls", { { "9", "https://cdn/secret?token=1" } } },
                                { "files", { fileEntry ("$tarsel$/a.tsl", 5, 9) } },
                                { "total_length", 5 },
                                { "last_modification", "2024-01-01" } };

    // The document is given pretty-printed with dump (4); the stored text must be compact, with no
    // newlines.
    ASSERT_TRUE (ProductManager::writeCachedFileList (1, juce::String (document.dump (4))));
    auto cacheFile = ProductManager::getFileListCacheFile (1);
    EXPECT_EQ (cacheFile.getFileName(), "1.json");

    auto text = cacheFile.loadFileAsString();
    EXPECT_FALSE (text.contains ("urls"));
    EXPECT_FALSE (text.contains ("secret"));
    EXPECT_FALSE (text.contains ("\n")) << "compact";
    EXPECT_TRUE (text.contains ("last_modification"));

    // A document that is not an object is refused, and no cache file is left for product 2.
    EXPECT_FALSE (ProductManager::writeCachedFileList (2, "[]"));
    EXPECT_FALSE (ProductManager::getFileListCacheFile (2).exists());

    // Loading from the cache applies asynchronously, so the test waits until the single file is in
    // place and the flag has cleared.
    manager->loadCachedFileList (record());
    ASSERT_TRUE (test::runMessagesUntil ([this]
                                         { return record().fileList.get()->files.size() == 1 && ! record().fileListPending; }));
    EXPECT_EQ (record().totalLength, 5);
}

TEST_F (FileListTest, ABrokenOrLinkedCacheFileChangesNothing)
{
    // A cache file holding broken JSON is tried first.
    test::writeFile (ProductManager::getFileListCacheFile (1), "{ broken");
    manager->loadCachedFileList (record());

    auto outside = test::makeFolder ("outside").getChildFile ("list.json");
    test::writeFile (outside, R"({ "files": [], "total_length": 77 })");
    auto cacheFile = ProductManager::getFileListCacheFile (1);
    cacheFile.deleteFile();
    // The cache file is then replaced by a symbolic link to a valid document in another folder,
    // which must not be loaded either.
    ASSERT_TRUE (outside.createSymbolicLink (cacheFile, true));
    manager->loadCachedFileList (record());

    // Waits for the pool and then runs messages, so any work either load queued has had its chance
    // to change the record; totalLength stays 0 and no event appears.
    test::runMessagesUntil ([this]
                            { return manager->getGeneralPool().getNumJobs() == 0; });
    test::runMessages (50);
    EXPECT_EQ (record().totalLength, 0);
    EXPECT_FALSE (listener.events.contains ("fileListUpdated 1"));
}
