#include "services/ElevatedHelper.h"
#include "services/Logging.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

/*  Every test process runs inside a sandbox root of its own, so that nothing
    a test does reaches the real home folder, and starts with a message thread.
*/
int main (int argc, char** argv)
{
    // Like the application, a test process started as the elevated helper is nothing else.
    if (auto helperExitCode = Orvo::ElevatedHelper::runIfRequested (argc, argv))
        return *helperExitCode;

    ::testing::InitGoogleTest (&argc, argv);

    auto sandbox = juce::File::createTempFile ("pelio-test");
    sandbox.createDirectory();
    setenv ("PELIO_ROOT", sandbox.getFullPathName().toRawUTF8(), 1);

    juce::MessageManager::getInstance();

    auto result = RUN_ALL_TESTS();

    Orvo::Logging::deleteInstance();
    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();

    if (std::getenv ("PELIO_KEEP_TEST_ROOT") == nullptr)
        sandbox.deleteRecursively();

    return result;
}
