/*
 * Tests three parts of network setup: server URLs and the extra certificate-authority file come
 * from fixed defaults unless environment variables override them, the shared libcurl manager lives
 * only while some caller holds it, and a private file is written owner-only and replaces a
 * symbolic link at its place instead of writing through it. The environment variables set by the
 * first test stay set for the rest of the process, while the umask is changed only around one
 * call.
 */
#include "net/CurlManager.h"
#include "net/ServerUrls.h"
#include "platform/PrivateFile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

using Orvo::CurlManager;
using Orvo::ServerUrls;

TEST (ServerUrls, ConstantsUnlessTheEnvironmentNamesOthers)
{
    unsetenv ("PELIO_SERVER_URL");
    unsetenv ("PELIO_AUTH_URL");
    unsetenv ("PELIO_CA_BUNDLE");

    EXPECT_EQ (ServerUrls::getContentServerUrl(), "https://content.orvo.example");
    EXPECT_EQ (ServerUrls::getAuthServerUrl(), "https://accounts.orvo.example");
    EXPECT_EQ (ServerUrls::getExtraCertificateAuthorities(), juce::File());

    setenv ("PELIO_SERVER_URL", "https://127.0.0.1:8443/", 1);
    setenv ("PELIO_AUTH_URL", "https://127.0.0.1:8444", 1);
    setenv ("PELIO_CA_BUNDLE", "/tmp/test-ca.pem", 1);

    EXPECT_EQ (ServerUrls::getContentServerUrl(), "https://127.0.0.1:8443");
    EXPECT_EQ (ServerUrls::getAuthServerUrl(), "https://127.0.0.1:8444");
    EXPECT_EQ (ServerUrls::getExtraCertificateAuthorities(), juce::File ("/tmp/test-ca.pem"));
}

TEST (CurlManager, OneInstanceWhileHeldAndANewOneAfterTheLastHolderLetGo)
{
    std::weak_ptr<CurlManager> first;

    {
        auto holder = CurlManager::getInstance();
        auto second = CurlManager::getInstance();
        EXPECT_EQ (holder.get(), second.get());
        first = holder;
    }

    // Once both shared pointers have left the block, expiry shows nothing else kept the instance
    // alive, so getInstance hands out shared ownership rather than a permanent object.
    EXPECT_TRUE (first.expired());

    // After the last holder let go, a new call must build a fresh instance instead of returning
    // null.
    auto next = CurlManager::getInstance();
    ASSERT_NE (next, nullptr);
    EXPECT_TRUE (CurlManager::getDefaultUserAgent().startsWith ("curl/"));
}

TEST (PrivateFile, OwnerOnlyWhateverTheUmaskAndNeverThroughALink)
{
    auto folder = test::makeFolder ("private");
    auto file = folder.getChildFile ("cookies_pelio.json");

    // With a zero umask a plain create would keep whatever mode it asks for, so an owner-only
    // result proves the mode is set explicitly; the mask is restored at once for the tests that
    // follow.
    auto previousMask = umask (0);
    auto written = PrivateFile::replaceWithText (file, "{}");
    umask (previousMask);

    ASSERT_TRUE (written);
    EXPECT_EQ (file.loadFileAsString(), "{}");
    EXPECT_TRUE (PrivateFile::isPrivate (file));

    // A link planted at the target's place is replaced, and what it points to stays untouched.
    auto elsewhere = folder.getChildFile ("elsewhere.txt");
    test::writeFile (elsewhere, "keep");
    file.deleteFile();
    ASSERT_TRUE (elsewhere.createSymbolicLink (file, true));

    ASSERT_TRUE (PrivateFile::replaceWithText (file, "new"));
    EXPECT_FALSE (file.isSymbolicLink());
    EXPECT_EQ (file.loadFileAsString(), "new");
    EXPECT_EQ (elsewhere.loadFileAsString(), "keep");

    // Nothing is left behind beside the file.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 2);
    // The write reports failure when the target's folder does not exist.
    EXPECT_FALSE (PrivateFile::replaceWithText (folder.getChildFile ("missing/x.json"), "{}"));
}
