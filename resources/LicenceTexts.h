#pragma once

#include <juce_core/juce_core.h>

namespace Orvo
{

/** The end-user licence agreement, markdown; its hash is the version a user accepts. */
juce::String getLicenceAgreement();

/** The licence notices of the open-source components the application ships, markdown. */
juce::String getLicenceNotices();

} // namespace Orvo
