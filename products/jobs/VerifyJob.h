#pragma once

#include "products/jobs/ProductJob.h"

//==============================================================================
/**
    Checks one product's files and turns the totals into the product's state:
    not available, not installed, installed, incomplete, or incompatible with
    this system. With downloadWhenNeeded (and the manager's automatic updates
    on) it posts downloads of the product, and of its required products, that
    need them.

    A full check belongs to a verify item of the queue: it shows the product as
    verifying and checks the contents of every file. Every run ends by taking
    the product's verify item out of the queue.

    Runs on the manager's general pool, or inline in another job (a download or
    first-run job), which is then passed as hostJob so that stopping that job
    stops the check too. The check works on the file list that the product has
    when the job starts (after a list on its way has been put in place).
*/
class ProductManager::VerifyJob : public ProductManager::ProductJob
{
public:
    /** Takes the manager's record of the product: message thread. */
    VerifyJob (ProductJobHost& managerToUse, juce::int32 productIdToUse, bool fullCheck, bool downloadWhenNeeded, juce::ThreadPoolJob* hostJob = nullptr);

    /** Checks a record that the caller holds (any thread). */
    VerifyJob (ProductJobHost& managerToUse, std::shared_ptr<product::Instance> record, bool fullCheck, bool downloadWhenNeeded, juce::ThreadPoolJob* hostJob = nullptr);

    JobStatus runJob() override;

private:
    bool shouldStop();
    void check (product::Instance& record);

    const bool fullCheck, downloadWhenNeeded;
    juce::ThreadPoolJob* const hostJob;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VerifyJob)
};
