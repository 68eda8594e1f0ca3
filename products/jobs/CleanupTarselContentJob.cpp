#include "products/jobs/CleanupTarselContentJob.h"

ProductManager::CleanupTarselContentJob::CleanupTarselContentJob (const juce::String& presetsFolder)
    : juce::ThreadPoolJob ("CleanupTarselContentJob"), presets (presetsFolder)
{
}

juce::ThreadPoolJob::JobStatus ProductManager::CleanupTarselContentJob::runJob()
{
    // Only below a library folder that is there: a missing disk gets no folders.
    juce::File folder (presets);

    if (juce::File::isAbsolutePath (presets) && folder.getParentDirectory().isDirectory())
        folder.createDirectory();

    return jobHasFinished;
}
