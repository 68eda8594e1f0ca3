#include "resources/LicenceTexts.h"

namespace Orvo
{

juce::String getLicenceAgreement()
{
    return "# End-User Licence Agreement\n";
}

juce::String getLicenceNotices()
{
    return "# Licensing Information\n";
}

} // namespace Orvo
