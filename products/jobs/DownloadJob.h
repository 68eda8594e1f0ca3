#pragma once

#include "products/jobs/ProductJob.h"

namespace Orvo
{
class MultiplexedCurl;
}

class PartFile;

//==============================================================================
/**
    Brings one product's files onto the disk: asks the server for the file list
    with its download addresses, caches the list, checks what is already there,
    fetches the rest over the manager's transfer engine, and checks the product
    again, for up to five passes. Installers that were fetched and checked are
    handed to the manager's installer pool, once per job; an installer that did
    not arrive whole and right is a failed file like any other, and is never run.

    Every body streams into a part file beside its target while its size and
    CRC-32C are counted; the folders on the way are walked from the name's
    token folder without following links (PartFile); only a body whose size and checksum match takes the
    target's place. A failed, short, refused or cancelled attempt leaves the
    target as it was.

    The job works on the file list it fetched (a snapshot shared with the
    record), so a list that another request puts in place meanwhile never
    changes the files under its transfers.

    The constructor runs on the message thread (the manager's download
    operation) and puts the product into the queue; runJob and every engine
    callback run on the download pool's thread. The destructor posts the
    manager's downloadFinished to the message thread.
*/
class ProductManager::DownloadJob : public ProductManager::ProductJob
{
public:
    DownloadJob (ProductJobHost& managerToUse, juce::int32 productIdToUse);
    ~DownloadJob() override;

    JobStatus runJob() override;

private:
    /** One file while its body arrives. */
    struct Receiving;

    juce::String fetchFileList();
    void processFileList (const juce::String& text);
    bool downloadFiles();
    void addUrl (Orvo::MultiplexedCurl& engine, const product::Filesystem::File& file, const juce::String& url);
    bool receiveChunk (Receiving& receiving, const char* data, size_t size);
    void transferProgress (Receiving& receiving, juce::int64 bytesReceived, bool finished, bool ok, const juce::String& error);
    void fileDownloaded (Receiving& receiving);
    void verifyAfterDownload();
    void failDownload (bool cancelAll, bool writeError, const juce::String& failedFolder = {});

    bool shouldStopTransfers();
    bool wasDelivered (const product::Filesystem::File& file) const;

    /** The folder of the placeholder token a server name begins with; empty when unknown. */
    juce::String getFolderOfName (const juce::String& name) const;
    product::Instance& getRecord();

    static bool isInstaller (const product::Filesystem::File& file);

    product::FileListPointer files; // the list this job fetched, with its download URLs
    bool failed = false;
    bool passFailed = false;
    bool writeFailed = false;
    bool ranToTheEnd = false;
    bool verifyWhenFinished = false;
    int writeErrorNumber = 0; // why the last write failed (errno)
    juce::File writeErrorFolder; // where it failed
    std::vector<std::unique_ptr<Receiving>> receiving;
    std::set<std::string> deliveredInstallers; // names of the installers handed over by this job

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadJob)
};
