#pragma once

#include "products/jobs/ProductJob.h"

//==============================================================================
/**
    Uninstalls one product: its content files, the folders that held them once
    they are empty, and for a product with an installer the plug-in binaries of
    every format (through the manager's uninstallPlugin, with administrator
    rights where needed).

    It first shows a short progress animation (about a third of a second, queue
    state "deleting"). Every name is resolved inside the folder of its
    placeholder token, so nothing outside the library is ever deleted; a link
    is removed itself, never what it points to. The product ends not installed
    when everything went, and incomplete (with an error for the user and a new
    check) when something stayed, also when the job was stopped half-way.

    Runs on the manager's general pool.
*/
class ProductManager::DeleteProductJob : public ProductManager::ProductJob
{
public:
    DeleteProductJob (ProductJobHost& managerToUse, juce::int32 productIdToUse);

    JobStatus runJob() override;

    /** How long the progress animation lasts. */
    static constexpr double animationMilliseconds = 333.0;

private:
    void showProgressAnimation (product::Instance& record);

    /** Deletes the product's files; false when one of them stays. */
    bool deleteFiles (product::Instance& record);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeleteProductJob)
};
