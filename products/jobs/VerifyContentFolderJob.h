#pragma once

#include "products/ProductManager.h"

namespace Orvo
{
class ElevatedOperationSet;
}

//==============================================================================
/**
    Creates the content folders that could not be created with the user's own
    rights, through one elevated step, then checks every content folder again
    and says how that went: "verifycontent:ok", or "verifycontent:fail: " with
    the first folder that is still missing or not writable.

    Runs on the manager's general pool; owns its set of folder creations.
*/
class ProductManager::VerifyContentFolderJob : public juce::ThreadPoolJob
{
public:
    VerifyContentFolderJob (ProductJobHost& managerToUse, std::unique_ptr<Orvo::ElevatedOperationSet> folderCreations);
    ~VerifyContentFolderJob() override;

    JobStatus runJob() override;

private:
    ProductJobHost& manager;
    std::unique_ptr<Orvo::ElevatedOperationSet> operations;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VerifyContentFolderJob)
};
