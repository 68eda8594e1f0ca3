#pragma once

#include "products/ProductManager.h"

//==============================================================================
/**
    Applies a product's cached file list: reads the cache file and hands its
    text to ProductManager::updateFileList, which puts it in place on the
    message thread. An unreadable or invalid file changes nothing.

    Runs on the manager's general pool.
*/
class ProductManager::UpdateFileListJob : public juce::ThreadPoolJob
{
public:
    UpdateFileListJob (ProductJobHost& managerToUse, product::Instance& recordToUse, const juce::String& cacheFilePath);

    JobStatus runJob() override;

private:
    ProductJobHost& manager;
    const std::shared_ptr<product::Instance> record; // held, so that a reload never frees it under the job
    const juce::String path;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateFileListJob)
};
