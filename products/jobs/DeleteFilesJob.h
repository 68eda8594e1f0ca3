#pragma once

#include "products/ProductManager.h"

//==============================================================================
/**
    Deletes the files that the catalogue's "delete-list" names.

    Each name is resolved inside the folder of its placeholder token; a name
    that would leave it is refused and logged. Only existing files are
    deleted, never folders; other failures are ignored.

    Runs on the manager's general pool.
*/
class ProductManager::DeleteFilesJob : public juce::ThreadPoolJob
{
public:
    DeleteFilesJob (ProductJobHost& managerToUse, const juce::StringArray& namesToDelete);

    JobStatus runJob() override;

private:
    ProductJobHost& manager;
    const juce::StringArray names;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeleteFilesJob)
};
