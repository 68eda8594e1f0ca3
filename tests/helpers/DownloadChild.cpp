/*  Downloads one product of the reference content server in a process of its
    own, so that a test can kill it in the middle of a transfer.

      pelio_test_download_child USER PASSWORD PRODUCT-ID

    The folders, the server and its certificate authority come from the
    environment (PELIO_ROOT, PELIO_SERVER_URL, PELIO_CA_BUNDLE), as for the
    application; the family's library folder must be set in its settings file.
    Prints "queued" once the download is queued, "finished" or "cancelled" when
    it ends, and exits 0 after a finished download, 1 otherwise.
*/
#include "net/ServerLogin.h"
#include "platform/Locations.h"
#include "products/ProductManager.h"
#include "services/JsonFile.h"

#include <iostream>

namespace
{
class Outcome : public juce::ActionListener
{
public:
    explicit Outcome (const juce::String& idToUse) : id (idToUse) {}

    void actionListenerCallback (const juce::String& message) override
    {
        if (message == "flash:finished:" + id)
            result = 0;
        else if (message == "flash:cancel:" + id)
            result = 1;
    }

    const juce::String id;
    int result = -1;
};

bool runUntil (std::function<bool()> condition)
{
    for (int turns = 0; turns < 6000; ++turns)
    {
        if (condition())
            return true;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    return false;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::cerr << "usage: pelio_test_download_child USER PASSWORD PRODUCT-ID\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI framework;
    auto productId = juce::String (argv[3]).getIntValue();

    auto dataFolder = Locations::getApplicationDataFolder();
    dataFolder.createDirectory();
    Orvo::ServerLogin session (dataFolder.getFullPathName() + "/", "pelio");
    Orvo::JsonFile settings (dataFolder.getChildFile ("settings.json"));

    bool signedIn = false, answered = false;
    session.loginWithCredentials (argv[1], argv[2], {}, [&] (Orvo::DownloadManager::DownloadResult result)
                                  {
        answered = true;
        signedIn = result.ok; });

    if (! runUntil ([&]
                    { return answered; })
        || ! signedIn)
    {
        std::cerr << "sign-in failed\n";
        return 2;
    }

    int exitCode = 2;

    {
        ProductManager manager (session, settings);
        Outcome outcome { juce::String (productId) };
        manager.addActionListener (&outcome);
        manager.setFreeSpaceQuery ([] (const juce::File&)
                                   { return (juce::int64) 1 << 50; });
        manager.refreshProducts();

        if (runUntil ([&]
                      { return manager.hasProduct (productId); }))
        {
            manager.getProduct (productId).state = product::notInstalled;

            if (manager.download (productId, false))
            {
                std::cout << "queued" << std::endl;

                if (runUntil ([&]
                              { return outcome.result >= 0; }))
                {
                    std::cout << (outcome.result == 0 ? "finished" : "cancelled") << std::endl;
                    exitCode = outcome.result;
                }
            }
        }

        manager.removeActionListener (&outcome);
    }

    return exitCode;
}
