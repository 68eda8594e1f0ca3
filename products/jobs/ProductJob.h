#pragma once

#include "products/ProductManager.h"
#include "products/jobs/ProductJobHost.h"

//==============================================================================
/**
    The base of the manager's jobs that work on one product, so that the manager
    can find a product's job in a pool and ask it to stop (cancel).

    The job holds the product's record from its construction on, so a catalogue
    reload never frees the record under it; a record that the manager no longer
    knows stays the job's own and changes nothing the manager shows.

    The job name is the class name ("DownloadJob", "VerifyJob"). The flags may
    be set on any thread; the job reads them on its pool's thread.
*/
class ProductManager::ProductJob : public juce::ThreadPoolJob,
                                   private juce::Thread::Listener
{
public:
    /** Construct it on the message thread: it takes the manager's record of the product. */
    ProductJob (const juce::String& nameOfJob, ProductJobHost& managerToUse, juce::int32 productIdToUse)
        : ProductJob (nameOfJob, managerToUse, productIdToUse, managerToUse.getProductPointer (productIdToUse))
    {
    }

    /** Works on a record that the caller already holds (any thread). */
    ProductJob (const juce::String& nameOfJob, ProductJobHost& managerToUse, juce::int32 productIdToUse, std::shared_ptr<product::Instance> recordToUse)
        : juce::ThreadPoolJob (nameOfJob), manager (managerToUse), productId (productIdToUse), heldRecord (std::move (recordToUse))
    {
        addListener (this);
    }

    ~ProductJob() override
    {
        stopWatching();
        removeListener (this);
    }

    juce::int32 getProductId() const noexcept { return productId; }

    /** The manager cancelled the job; it ends as cancelled. */
    void markCancelled() noexcept { cancelled = true; }
    bool isCancelled() const noexcept { return cancelled; }

    /** What was downloaded is deleted when the cancelled job stops. */
    void setDeleteAfterCancel (bool shouldDelete) noexcept { deleteAfterCancel = shouldDelete; }
    bool shouldDeleteAfterCancel() const noexcept { return deleteAfterCancel; }

protected:
    /** The record the job works on; null when the product was unknown. */
    product::Instance* getHeldRecord() const noexcept { return heldRecord.get(); }
    const std::shared_ptr<product::Instance>& getRecordPointer() const noexcept { return heldRecord; }

    /** Waits until a new file list of the record is in place, or until the job is
        asked to stop (stopWaiting is asked each time the wait is woken). True when
        the list is in place.
    */
    bool waitForFileList (product::Instance& record, const std::function<bool()>& stopWaiting)
    {
        return record.fileListPending.waitUntilClear (wakeUp, stopWaiting);
    }

    /** Lets a job that is run inline in another one wake up when that one is asked to stop. */
    void wakeWhenStopped (juce::ThreadPoolJob* otherJob)
    {
        if (otherJob != nullptr)
        {
            otherJob->addListener (this);
            watched = otherJob;
        }
    }

    /** Undoes wakeWhenStopped; call it before the other job may go away. */
    void stopWatching()
    {
        if (watched != nullptr)
            watched->removeListener (this);

        watched = nullptr;
    }

    ProductJobHost& manager;
    const juce::int32 productId;

private:
    void exitSignalSent() override { wakeUp.signal(); }

    const std::shared_ptr<product::Instance> heldRecord;
    juce::WaitableEvent wakeUp;
    juce::ThreadPoolJob* watched = nullptr;
    std::atomic<bool> cancelled { false }, deleteAfterCancel { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductJob)
};
