#include "services/CrashReporter.h"

namespace Orvo
{

CrashReporter::CrashReporter()  : juce::Thread ("CrashReporter") {}

CrashReporter::~CrashReporter()
{
    stopTimer();
    stopThread (5000);
}

void CrashReporter::setup (const juce::String&, const juce::String&, const juce::String&,
                           const juce::String&, int, const juce::String&)
{
}

void CrashReporter::startUpload (int, juce::Time, Completion)
{
}

void CrashReporter::run() {}
void CrashReporter::timerCallback() {}

} // namespace Orvo
