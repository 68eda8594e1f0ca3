#pragma once

#include "products/ProductManager.h"

//==============================================================================
/**
    The one-time tidy-up of the flagship family's presets folder after a change
    of the content layout: creates the folder when it is missing, moves the
    factory presets that the table of old preset paths names into "Factory
    Presets", and removes the obsolete folders and skin archives it lists.

    This version ships no table of old paths, so only the folder is created.

    Runs on the manager's general pool.
*/
class ProductManager::CleanupTarselContentJob : public juce::ThreadPoolJob
{
public:
    explicit CleanupTarselContentJob (const juce::String& presetsFolder);

    JobStatus runJob() override;

private:
    const juce::String presets;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CleanupTarselContentJob)
};
