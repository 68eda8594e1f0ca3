/*  Runs the file-system probes and elevated operations in a process of its own,
    so that tests can run them as a user without root's rights. Like the
    application, it acts as the elevated helper when started with the switch.

      pelio_test_probe access PATH...              the access-rights mask of each path, one a line
      pelio_test_probe can-write FOLDER            1 or 0
      pelio_test_probe library-usable FOLDER       1 or 0
      pelio_test_probe public-documents            1 or 0
      pelio_test_probe elevated REQUESTS relaunch|shell
                                                   executes the operations of a JSON file
                                                   {"delete": [...], "create": [...],
                                                    "copy": [[from, to], ...], "move": [...]}
                                                   in the file's folder and prints the result code
      pelio_test_probe event NAME                  opens the named event and pulses it; prints
                                                   "valid pulsed" as 1 or 0 each, then the reason
                                                   of a failure
*/
#include "platform/AccessRights.h"
#include "platform/NamedEvent.h"
#include "services/ElevatedHelper.h"
#include "services/ElevatedOperationSet.h"
#include "services/Logging.h"
#include "services/SafeJson.h"

#include <iostream>

namespace
{
    juce::File fromJson (const nlohmann::json& value)
    {
        return juce::File (juce::String::fromUTF8 (value.get<std::string>().c_str()));
    }

    int runElevated (const juce::File& requestsFile, bool relaunchSelf)
    {
        nlohmann::json requests;

        if (! Orvo::SafeJson::parse (requestsFile.loadFileAsString(), requests) || ! requests.is_object())
            return -1;

        // Whatever a hostile name might do, it would do it here, where the test looks.
        requestsFile.getParentDirectory().setAsCurrentWorkingDirectory();

        Orvo::ElevatedOperationSet operations;

        for (auto& path : requests.value ("delete", nlohmann::json::array()))
            operations.requestDeletion (fromJson (path));

        for (auto& path : requests.value ("create", nlohmann::json::array()))
            operations.requestFolderCreation (fromJson (path));

        for (auto& pair : requests.value ("copy", nlohmann::json::array()))
            operations.requestCopy (fromJson (pair.at (0)), fromJson (pair.at (1)));

        for (auto& pair : requests.value ("move", nlohmann::json::array()))
            operations.requestMove (fromJson (pair.at (0)), fromJson (pair.at (1)));

        return operations.execute (relaunchSelf);
    }

    int run (const juce::StringArray& args)
    {
        auto command = args[0];

        if (command == "access")
        {
            for (int i = 1; i < args.size(); ++i)
                std::cout << AccessRights::getAccessRights (juce::File (args[i])) << "\n";

            return 0;
        }

        if (command == "can-write")
            std::cout << (AccessRights::canWriteTo (juce::File (args[1])) ? 1 : 0) << "\n";
        else if (command == "library-usable")
            std::cout << (AccessRights::isLibraryFolderUsable (juce::File (args[1])) ? 1 : 0) << "\n";
        else if (command == "public-documents")
            std::cout << (AccessRights::canWriteToPublicDocuments() ? 1 : 0) << "\n";
        else if (command == "event")
        {
            NamedEvent event (args[1]);
            auto result = event.pulse();
            std::cout << (event.isValid() ? 1 : 0) << " " << (result.wasOk() ? 1 : 0) << "\n"
                      << result.getErrorMessage() << "\n";
        }
        else if (command == "elevated")
            std::cout << runElevated (juce::File (args[1]), args[2] == "relaunch") << "\n";
        else
            return 2;

        return 0;
    }
}

int main (int argc, char** argv)
{
    if (auto helperExitCode = Orvo::ElevatedHelper::runIfRequested (argc, argv))
        return *helperExitCode;

    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.isEmpty())
        return 2;

    juce::MessageManager::getInstance();  // the log hands its news to the message thread
    int result = 2;

    try
    {
        result = run (args);
    }
    catch (const std::exception& error)
    {
        std::cerr << error.what() << "\n";
    }

    Orvo::Logging::deleteInstance();
    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
    return result;
}
