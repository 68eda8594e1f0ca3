/*
 * Returns the two markdown licence texts embedded in the binary resources, decoding each byte
 * block as UTF-8.
 */
#include "resources/LicenceTexts.h"

#include "BinaryData.h"

namespace Orvo
{

juce::String getLicenceAgreement()
{
    return juce::String::fromUTF8 (BinaryData::LicenceAgreement_md, BinaryData::LicenceAgreement_mdSize);
}

juce::String getLicenceNotices()
{
    return juce::String::fromUTF8 (BinaryData::LicenceNotices_md, BinaryData::LicenceNotices_mdSize);
}

} // namespace Orvo
