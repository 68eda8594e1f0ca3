#pragma once

#include <juce_core/juce_core.h>

namespace product
{

/** A file that the catalogue asks to be fetched without asking the user.
    Plain data: any thread.
*/
struct AutoDownload
{
    juce::String name; // target path, may begin with a placeholder token
    juce::String url;
};

} // namespace product
