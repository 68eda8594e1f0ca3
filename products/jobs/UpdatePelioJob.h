#pragma once

#include "net/AutoUpdater.h"
#include "products/ProductManager.h"

//==============================================================================
/**
    Makes sure that the application is current before a batch of downloads
    begins. Queued on the download pool in front of the batch's first
    download: when the server offers a newer version it tells the user,
    installs that version (which asks the application to quit) and cancels the
    batch, so that no download of it starts.

    Runs on the manager's download pool. It blocks that pool's thread for the
    check and the installer's download.
*/
class ProductManager::UpdatePelioJob : public juce::ThreadPoolJob
{
public:
    explicit UpdatePelioJob (ProductJobHost& managerToUse);

    JobStatus runJob() override;

    /** The pause between the message and the update, so that the user can read it. */
    static constexpr int noticeMilliseconds = 1000;

private:
    ProductJobHost& manager;
    AutoUpdater updater;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdatePelioJob)
};
