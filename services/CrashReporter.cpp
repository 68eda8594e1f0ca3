/*
 * Arms crash-dump writing for this run and later uploads earlier dumps of the same version.
 * setup() stores the texts, creates the dump folder and installs the writer; startUpload() arms a
 * one-shot timer whose callback starts the thread. run() lists matching dumps oldest first, sends
 * each newer than the last upload as a zipped multipart POST, and posts the result to the message
 * thread. activeStream, guarded by streamLock, is the state the thread and destructor share so a
 * transfer in flight can be cancelled.
 */
#include "services/CrashReporter.h"
#include "net/CurlInputStream.h"
#include "platform/CrashDumpWriter.h"
#include "platform/FileTimes.h"
#include "platform/Locations.h"
#include "platform/PrivateFolder.h"
#include "services/CrashDumpReader.h"
#include "services/Logging.h"
#include "services/SafeJson.h"

namespace Orvo
{

namespace
{
    // Our dumps are a few kilobytes; a larger file in the folder is not one of them.
    constexpr juce::int64 largestDump = 16 * 1024 * 1024;

    // The answer is a short JSON object.
    constexpr juce::int64 largestAnswer = 64 * 1024;

    /** A multipart/form-data body with the text fields in order and one file last. */
    struct MultipartForm
    {
        // A random hex suffix makes the boundary unlikely to occur inside the zipped content.
        juce::String boundary = "----PelioCrashUpload" + juce::String::toHexString (juce::Random().nextInt64());
        juce::MemoryOutputStream body;

        void addField (const juce::String& name, const juce::String& value)
        {
            body << "--" << boundary << "\r\n"
                 << "Content-Disposition: form-data; name=\"" << name << "\"\r\n\r\n"
                 << value << "\r\n";
        }

        void addFile (const juce::String& name, const juce::String& fileName, const juce::String& contentType, const juce::MemoryBlock& content)
        {
            body << "--" << boundary << "\r\n"
                 << "Content-Disposition: form-data; name=\"" << name << "\"; filename=\"" << quotable (fileName) << "\"\r\n"
                 << "Content-Type: " << contentType << "\r\n\r\n";
            body << content;
            // The closing boundary follows the file part, so addFile must be the last call on the
            // form and made once.
            body << "\r\n--" << boundary << "--\r\n";
        }

        static juce::String quotable (const juce::String& text)
        {
            juce::String result;

            for (auto c : text)
                result += (c < 0x20 || c == '"' || c == '\\' || c == 0x7f) ? juce::juce_wchar ('_') : c;

            return result;
        }
    };

    /** Removes the upload's temporary folder however the upload ends. */
    struct TemporaryFolder
    {
        juce::File folder;
        ~TemporaryFolder()
        {
            // A default File means the folder was never created, so there is nothing to delete.
            if (folder != juce::File())
                folder.deleteRecursively();
        }
    };
} // namespace

//==============================================================================
CrashReporter::CrashReporter() : juce::Thread ("CrashReporter") {}

CrashReporter::~CrashReporter()
{
    // The timer stops so it cannot start the thread; the exit flag is set before cancelling so
    // sendUpload, which checks it under the same lock, cannot register a new stream afterwards;
    // stopThread then waits up to five seconds.
    stopTimer();
    signalThreadShouldExit();
    cancelUpload();
    stopThread (5000);
}

void CrashReporter::setup (const juce::String& productToUse, const juce::String& applicationNameToUse, const juce::String& versionToUse, const juce::String& dumpFolder, int userIdToUse, const juce::String& uploadUrlToUse)
{
    jassert (! isThreadRunning());

    product = productToUse;
    applicationName = applicationNameToUse;
    version = versionToUse;
    userId = userIdToUse;
    uploadUrl = uploadUrlToUse;
    dumpFolders.add (dumpFolder);

    if (dumpFolder.isEmpty())
        return;

    juce::File folder (dumpFolder);

    if (! folder.createDirectory())
    {
        log ("Could not create the crash folder: " + dumpFolder, logError);
        return;
    }

    auto name = applicationName + " " + version + " " + juce::Time::getCurrentTime().formatted ("%Y-%m-%d");
    // getNonexistentChildFile with true adds a bracketed number when this name is already taken.
    dumpFile = folder.getNonexistentChildFile (name, ".dmp", true);

    if (! CrashDumpWriter::install (dumpFile, version))
        log ("Could not prepare crash dumps in " + dumpFile.getFullPathName(), logError);
}

void CrashReporter::startUpload (int delayMilliseconds, juce::Time lastUploadTime, Completion completionToUse)
{
    // A run in progress keeps its own completion; this request is dropped.
    if (isThreadRunning())
        return;

    lastUpload = lastUploadTime;
    completion = std::move (completionToUse);
    startTimer (juce::jmax (1, delayMilliseconds));
}

void CrashReporter::timerCallback()
{
    // Stopped first so each startUpload starts the thread once.
    stopTimer();
    startThread (juce::Thread::Priority::low);
}

//==============================================================================
juce::Array<juce::File> CrashReporter::findDumpsOfThisVersion() const
{
    juce::Array<juce::File> found;

    for (auto& folderName : dumpFolders)
    {
        if (folderName.isEmpty())
            continue;

        for (auto& file : juce::File (folderName).findChildFiles (juce::File::findFiles, false, "*.dmp"))
        {
            // Symbolic links and files over largestDump are skipped before being loaded.
            if (file.isSymbolicLink() || file.getSize() > largestDump)
                continue;

            juce::MemoryBlock data;

            if (! file.loadFileAsData (data))
                continue;

            if (CrashDumpReader::matches (CrashDumpReader::read (data.getData(), data.getSize()), version, moduleFilter))
                found.add (file);
        }
    }

    // Oldest first, so that a run that stops early has sent the older ones.
    std::stable_sort (found.begin(), found.end(), [] (const juce::File& a, const juce::File& b)
                      { return FileTimes::getModificationTime (a) < FileTimes::getModificationTime (b); });
    return found;
}

void CrashReporter::run()
{
    auto newest = lastUpload;
    auto ok = true;

    for (auto& dump : findDumpsOfThisVersion())
    {
        if (threadShouldExit())
            return;

        const juce::Time modified (FileTimes::getModificationTime (dump));

        // Older dumps are skipped, not failed; the first failed upload ends the run, so newest,
        // starting from lastUpload, covers only dumps that went up.
        if (modified <= lastUpload)
            continue;

        if (! uploadDump (dump))
        {
            ok = false;
            break;
        }

        newest = juce::jmax (newest, modified);
    }

    if (threadShouldExit())
        return;

    // The weak reference makes the posted call do nothing if the reporter was deleted before the
    // message thread runs it.
    juce::WeakReference<CrashReporter> reporter (this);

    juce::MessageManager::callAsync ([reporter, ok, newest]
                                     {
                                         if (auto* r = reporter.get())
                                             if (r->completion != nullptr)
                                                 r->completion (ok, newest); });
}

bool CrashReporter::uploadDump (const juce::File& dump)
{
    // Without a user id nothing is sent and the run counts as failed.
    if (userId == 0)
        return false;

    log ("Uploading crash log: " + dump.getFullPathName(), logInfo);

    // A folder of our own in the shared temporary folder, so no one else's file is written or sent.
    auto temporaryRoot = Locations::getTemporaryFolder();
    temporaryRoot.createDirectory();
    // The zip goes into a folder made for this upload alone; the guard removes it on every return
    // below.
    TemporaryFolder temporary { PrivateFolder::createUnique (temporaryRoot, "pelio-crash-") };
    auto zipFile = temporary.folder.getChildFile (dump.getFileNameWithoutExtension() + ".zip");

    juce::MemoryBlock zip;
    {
        std::unique_ptr<juce::FileOutputStream> out;

        if (temporary.folder != juce::File())
            out = zipFile.createOutputStream();

        if (out == nullptr || out->failedToOpen())
        {
            log ("Could not create temp file: " + zipFile.getFullPathName(), logError);
            return false;
        }

        juce::ZipFile::Builder builder;
        builder.addFile (dump, 9, dump.getFileName());

        auto written = builder.writeToStream (*out, nullptr);
        out->flush();

        if (! written || out->getStatus().failed())
        {
            log ("Could not write to temp file: " + zipFile.getFullPathName(), logError);
            return false;
        }
    }

    // The inner block has ended, so the output stream is closed before the file is read back.
    if (! zipFile.loadFileAsData (zip))
    {
        log ("Could not write to temp file: " + zipFile.getFullPathName(), logError);
        return false;
    }

    return sendUpload (zipFile, zip);
}

bool CrashReporter::sendUpload (const juce::File& zipFile, const juce::MemoryBlock& zip)
{
    MultipartForm form;
    form.addField ("product", product);
    form.addField ("platform", "win");
    form.addField ("version", version);
    form.addField ("userID", juce::String (userId));
    form.addFile ("files", zipFile.getFileName(), "application/zip", zip);

    CurlInputStream stream (juce::URL (uploadUrl).withPOSTData (form.body.getMemoryBlock()), true);
    stream.withExtraHeaders ("Content-Type: multipart/form-data; boundary=" + form.boundary)
        .withConnectionTimeout (5000)
        .withMaximumBodySize (largestAnswer);

    {
        std::lock_guard<std::mutex> guard (streamLock);

        // Checking the exit flag and registering under the lock cancelUpload takes means a cancel
        // either finds this stream or the thread sends nothing.
        if (threadShouldExit())
            return false;

        activeStream = &stream;
    }

    juce::MemoryBlock answer;
    auto received = stream.connect (nullptr) && readWholeStream (stream, answer);

    {
        std::lock_guard<std::mutex> guard (streamLock);
        // Cleared before the local stream is destroyed, so cancelUpload never reaches a stream
        // that no longer exists.
        activeStream = nullptr;
    }

    nlohmann::json document;

    // Success needs a JSON object whose status is "success"; any other answer is logged with its
    // HTTP status, a failed transfer with the stream's error.
    if (received && SafeJson::parse (answer.toString(), document) && document.is_object()
        && document.value ("status", nlohmann::json()) == "success")
        return true;

    log ("Crash upload failed: " + (received ? "the server answered " + juce::String (stream.getStatusCode()) : stream.getErrorMessage()),
         logError);
    return false;
}

void CrashReporter::cancelUpload()
{
    std::lock_guard<std::mutex> guard (streamLock);

    if (activeStream != nullptr)
        activeStream->cancel();
}

} // namespace Orvo
