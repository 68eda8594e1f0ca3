#pragma once

#include "products/ProductManager.h"

//==============================================================================
/**
    The base of the manager's jobs that work on one product, so that the manager
    can find a product's job in a pool and ask it to stop (cancel).

    The job name is the class name ("DownloadJob", "VerifyJob"). The flags may
    be set on any thread; the job reads them on its pool's thread.
*/
class ProductManager::ProductJob : public juce::ThreadPoolJob
{
public:
    ProductJob (const juce::String& nameOfJob, ProductManager& managerToUse, juce::int32 productIdToUse)
        : juce::ThreadPoolJob (nameOfJob), manager (managerToUse), productId (productIdToUse)
    {
    }

    juce::int32 getProductId() const noexcept { return productId; }

    /** The manager cancelled the job; it ends as cancelled. */
    void markCancelled() noexcept { cancelled = true; }
    bool isCancelled() const noexcept { return cancelled; }

    /** What was downloaded is deleted when the cancelled job stops. */
    void setDeleteAfterCancel (bool shouldDelete) noexcept { deleteAfterCancel = shouldDelete; }
    bool shouldDeleteAfterCancel() const noexcept { return deleteAfterCancel; }

protected:
    ProductManager& manager;
    const juce::int32 productId;

private:
    std::atomic<bool> cancelled { false }, deleteAfterCancel { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductJob)
};
