/*
 * Runs one parsed command to completion on the message thread, reporting through a ProgressLine
 * and an exit code. Every command except login and logout first resumes the stored session, then
 * builds the settings file and ProductManager, refreshes the catalogue, fetches and checks each
 * product's document, and only then calls runCommand. Work is asynchronous: listener and action
 * callbacks fill and drain the awaiting sets, isSettled tests them together with the manager's
 * queue, and whenSettled holds one callback run once all is quiet. finish stops the dispatch loop;
 * a 50 ms timer handles stop requests and notices the end of logout.
 */
#include "cli/CommandRunner.h"

#include "cli/PlainErrors.h"
#include "net/ServerLogin.h"
#include "net/ServerUrls.h"
#include "platform/Locations.h"
#include "products/LibraryFolderRules.h"
#include "products/SizeText.h"
#include "products/jobs/PluginFacts.h"
#include "services/ApplicationInfo.h"
#include "services/Json.h"
#include "services/JsonFile.h"
#include "services/Logging.h"

namespace
{
using Result = Orvo::DownloadManager::DownloadResult;

// A file counts as an installer purely by its .exe suffix, ignoring case; describeState and
// downloadEnded use this to spot plug-in products.
bool isInstaller (const product::Filesystem::File& file)
{
    return juce::String (file.name).endsWithIgnoreCase (".exe");
}

// Appends spaces up to width; text already that long or longer is returned unchanged, as jmax
// clamps the count at zero.
juce::String padded (const juce::String& text, int width)
{
    return text + juce::String::repeatedString (" ", juce::jmax (0, width - text.length()));
}
} // namespace

//==============================================================================
CommandRunner::CommandRunner (const CommandLine& commandLineToRun, const juce::String& passwordToUse, ProgressLine& outputToUse)
    : commandLine (commandLineToRun), password (passwordToUse), output (outputToUse)
{
    // The data folder is created before the log folder is pointed inside it and before the session
    // is given its path.
    auto dataFolder = Locations::getApplicationDataFolder();
    dataFolder.createDirectory();

    auto& logging = *Orvo::Logging::getInstance();
    logging.setDebugOutputEnabled (commandLine.verbose);
    logging.setCreator ("Orvo Pelio " + juce::String (Orvo::ApplicationInfo::version) + " (pelio-cli)");
    logging.setLogFolder (dataFolder.getChildFile ("log").getFullPathName());

    // Only the session is made here; settings and the manager wait until the stored sign-in is
    // confirmed.
    session = std::make_unique<Orvo::ServerLogin> (dataFolder.getFullPathName() + "/", "pelio", Orvo::ServerUrls::getContentServerUrl());
}

CommandRunner::~CommandRunner()
{
    // The timer is stopped first so no callback runs during tear-down; the metadata service is
    // reset before the manager it was built with, and the session, which the manager refers to,
    // goes last.
    stopTimer();
    metadata.reset();

    if (manager != nullptr)
    {
        // Listeners are removed before the manager is destroyed so nothing calls back into this
        // object while it is being torn down.
        manager->removeListener (this);
        manager->removeActionListener (this);
        manager.reset();
    }

    settings.reset();
    session.reset();
    // The password is dropped from memory as the runner ends.
    password = {};
}

//==============================================================================
void CommandRunner::start()
{
    // Polls every 50 ms for stop requests and the end of logout; finish stops it again.
    startTimer (50);

    switch (commandLine.command)
    {
        case CommandLine::Command::login:
            login();
            break;

        case CommandLine::Command::logout:
            logout();
            break;

        case CommandLine::Command::list:
        case CommandLine::Command::download:
        case CommandLine::Command::verify:
        case CommandLine::Command::uninstall:
        case CommandLine::Command::update:
        case CommandLine::Command::status:
        case CommandLine::Command::library:
            // Every command that needs the product list begins by resuming the stored session.
            resumeSession();
            break;

        case CommandLine::Command::none:
        case CommandLine::Command::help:
            // Nothing to run, so the dispatch loop is ended at once.
            finish();
            break;
    }
}

void CommandRunner::quitForUpdate()
{
    // Ignored once the run has ended, so no message follows a result already given.
    if (ended)
        return;

    fail ("Orvo Pelio is being updated and has to close; run the command again once the update has finished.");
    finish();
}

//==============================================================================
void CommandRunner::login()
{
    // The weak reference makes the callback do nothing if the runner is gone before the server
    // answers.
    juce::WeakReference<CommandRunner> weakThis (this);

    session->loginWithCredentials (commandLine.email, password, {}, [weakThis] (Result result)
                                   {
                                       if (weakThis == nullptr)
                                           return;

                                       auto& self = *weakThis;
                                       // The password is cleared as soon as an answer arrives,
                                       // whatever it says.
                                       self.password = {};

                                       // Failures are tested in order: transport failure, then an
                                       // error recorded by the session, then a reply without a
                                       // username; only when all pass is the sign-in reported.
                                       if (! result.ok)
                                           self.fail (PlainErrors::describeRequestFailure (result, Orvo::ServerUrls::getContentServerUrl()));
                                       else if (! self.session->getLastError().empty())
                                           self.fail (juce::String::fromUTF8 (self.session->getLastError().c_str()));
                                       else if (self.session->getUsername().empty())
                                           self.fail ("The server accepted the sign-in but sent no account details.");
                                       else
                                           self.output.print ("Signed in as " + juce::String::fromUTF8 (self.session->getFullName().c_str())
                                                              + " <" + juce::String::fromUTF8 (self.session->getUsername().c_str()) + ">.");

                                       // Reached on every path, so the dispatch loop always ends
                                       // after the answer.
                                       self.finish(); });
}

void CommandRunner::logout()
{
    // Completion is noticed by timerCallback, which waits for the session's current request id to
    // become negative.
    loggingOut = true;
    session->logout();
}

void CommandRunner::resumeSession()
{
    juce::WeakReference<CommandRunner> weakThis (this);

    // A negative request id means no request was started, which is reported as not being signed
    // in.
    auto requestId = session->loginWithStoredCookies ([weakThis] (Result result)
                                                      {
                                                          if (weakThis != nullptr)
                                                              weakThis->sessionConfirmed (result); });

    if (requestId < 0)
    {
        fail ("Not signed in. Sign in with: pelio-cli login EMAIL");
        finish();
    }
}

void CommandRunner::sessionConfirmed (const Orvo::DownloadManager::DownloadResult& result)
{
    if (! result.ok)
    {
        fail (PlainErrors::describeRequestFailure (result, Orvo::ServerUrls::getContentServerUrl()));
        finish();
        return;
    }

    // A session-level error is reported apart from a transport failure and adds the hint to sign
    // in again.
    if (! session->getLastError().empty())
    {
        fail (juce::String::fromUTF8 (session->getLastError().c_str()) + " Sign in with: pelio-cli login EMAIL");
        finish();
        return;
    }

    // Settings and the manager are created only once the session is confirmed; the manager is
    // built on both.
    settings = std::make_unique<Orvo::JsonFile> (Locations::getApplicationDataFolder().getChildFile ("settings.json"));
    manager = std::make_unique<ProductManager> (*session, *settings);
    manager->addListener (this);
    manager->addActionListener (this);
    // Keeps the manager from starting downloads on its own; the update command asks for them
    // explicitly.
    manager->setAutomaticUpdates (false);

    // Marks the next "data_loaded" action as this refresh's; actionListenerCallback clears the
    // flag so a later reload does not run catalogueLoaded again.
    catalogueRequested = true;
    manager->refreshProducts();
}

void CommandRunner::catalogueLoaded()
{
    if (! session->getLastError().empty())
    {
        // The refresh leaves its failure in the session's last error; it is wrapped into a request
        // result only so PlainErrors can describe it.
        Result failure;
        failure.error = juce::String::fromUTF8 (session->getLastError().c_str());
        fail ("The product list could not be loaded. " + PlainErrors::describeRequestFailure (failure, Orvo::ServerUrls::getContentServerUrl()));
        finish();
        return;
    }

    // The folders are known once the families are registered; nothing needs checking.
    if (commandLine.command == CommandLine::Command::library && commandLine.family.isEmpty())
    {
        listLibraryFolders();
        finish();
        return;
    }

    // Every other command waits until each product's document has been checked, so the states it
    // prints or acts on are current.
    requestDocuments();

    juce::WeakReference<CommandRunner> weakThis (this);
    // runCommand is deferred until the document requests and the checks they lead to have all
    // ended.
    whenSettled ([weakThis]
                 {
                     if (weakThis != nullptr)
                         weakThis->runCommand(); });
}

void CommandRunner::requestDocuments()
{
    // As the product cards do: the metadata service brings each product's document
    // when the cached one is out of date, and the product is checked against it.
    metadata = std::make_unique<Metadata> (*manager, *session);
    juce::WeakReference<CommandRunner> weakThis (this);

    // Ids are taken once each even if the manager's order repeats them.
    for (auto id : getUniqueProductIds())
    {
        auto& record = manager->getProduct (id);
        // Inserted before the request so a callback that comes at once still finds the id to
        // remove.
        awaitingDocuments.insert (id);

        auto current = metadata->requestProductJson (record, [weakThis, id] (bool arrived)
                                                     {
                                                         // On a request thread, under the message-manager lock.
                                                         if (auto* self = weakThis.get())
                                                             self->documentFetched (id, arrived); });

        // A true return means the cached document is current and no callback will clear the id, so
        // it is cleared here and the product is checked against its cached file list.
        if (current)
        {
            awaitingDocuments.erase (id);
            manager->loadCachedFileList (record);
            checkProduct (id);
        }
    }
}

void CommandRunner::documentFetched (juce::int32 productId, bool arrived)
{
    // Runs from the request's callback: the document wait ends and the product's check is awaited,
    // while the settle test is posted to the message thread.
    awaitingDocuments.erase (productId);

    // A product no longer in the manager is not checked.
    if (! manager->hasProduct (productId))
        return;

    if (arrived)
    {
        // The service has applied the document and asked for the check.
        awaitingChecks.insert (productId);
    }
    else
    {
        // The cached copy, when there is one, is used as it is.
        documentFailures.add (manager->getProduct (productId).displayName);
        manager->loadCachedFileList (manager->getProduct (productId));
        checkProduct (productId);
    }

    juce::WeakReference<CommandRunner> weakThis (this);
    // checkSettled is posted rather than called directly, since this runs on a request thread.
    juce::MessageManager::callAsync ([weakThis]
                                     {
                                         if (weakThis != nullptr)
                                             weakThis->checkSettled(); });
}

void CommandRunner::checkProduct (juce::int32 productId)
{
    // Waited for before asking: the state update may come at once.
    awaitingChecks.insert (productId);
    // Asks for the quick check, not the full byte-by-byte one.
    manager->verify (productId, false, false);
}

void CommandRunner::runCommand()
{
    // Stopped while the products were being checked: nothing new is begun.
    if (stopHandled)
    {
        finish();
        return;
    }

    // Failed document fetches are reported first and set the failed exit code, though the command
    // still runs.
    for (auto& name : documentFailures)
        fail ("The file list of " + plainName (name) + " could not be fetched; its state may be out of date.");

    switch (commandLine.command)
    {
        case CommandLine::Command::list:
            listProducts();
            finish();
            break;

        case CommandLine::Command::status:
            showStatus();
            finish();
            break;

        case CommandLine::Command::download:
            startDownloads (commandLine.productIds);
            break;

        case CommandLine::Command::update:
            // The same selection as the automatic updates: every incomplete
            // product that is not in development.
            manager->runAutoUpdates();

            // If runAutoUpdates queued nothing, there is nothing to wait for.
            if (manager->getQueueSize() == 0)
            {
                output.print ("Every product is up to date.");
                finish();
            }
            else
            {
                // The queue is already filled by runAutoUpdates, so an empty id list only sets up
                // the waiting and the report.
                startDownloads ({});
            }
            break;

        case CommandLine::Command::verify:
            startVerify();
            break;

        case CommandLine::Command::uninstall:
            startUninstall();
            break;

        case CommandLine::Command::library:
            setLibraryFolder();
            break;

        case CommandLine::Command::none:
        case CommandLine::Command::help:
        case CommandLine::Command::login:
        case CommandLine::Command::logout:
            finish();
            break;
    }
}

//==============================================================================
juce::String CommandRunner::describeState (const product::Instance& record, const juce::String& pluginFolder)
{
    // Maps the product's state to the words used by list, status and the reports; a state not
    // listed gives "unknown".
    switch (record.state)
    {
        case product::notAvailable:
            return "not available";
        case product::notInstalled:
            return "not installed";
        case product::installed:
            return "installed";
        case product::incompatible:
            return "incompatible";

        case product::incomplete:
        {
            // A plug-in product whose plug-in is there at another version has an
            // update; anything else is missing or damaged content.
            for (auto& file : record.files)
            {
                // Every installer file leads to the same test, as the locations depend only on the
                // record; a product without an .exe file always stays "incomplete".
                if (isInstaller (file))
                {
                    auto locations = product::PluginLocations::make (juce::String (record.family), record.displayName, pluginFolder);

                    // E.g. a plug-in found installed but at a version other than record.version
                    // gives "update available"; one not found at all stays "incomplete".
                    if (product::PluginFacts::isPluginInstalled (record.id, locations)
                        && ! product::PluginFacts::isInstalledAtVersion (record.id, locations, juce::String (record.version)))
                        return "update available";
                }
            }

            return "incomplete";
        }

        default:
            return "unknown";
    }
}

void CommandRunner::listProducts()
{
    auto ids = getUniqueProductIds();

    // JSON is printed even for an account with no products, as an empty array.
    if (commandLine.json)
    {
        auto list = nlohmann::json::array();

        for (auto id : ids)
        {
            auto& record = manager->getProduct (id);
            // stateCode carries the numeric state next to its readable words.
            list.push_back ({ { "id", id },
                              { "family", record.family },
                              { "category", record.category },
                              { "name", plainName (record.displayName).toStdString() },
                              { "version", record.version },
                              { "state", describeState (record, manager->getVst2Folder()).toStdString() },
                              { "stateCode", record.state },
                              { "size", record.totalLength },
                              { "free", record.isFree },
                              { "inDevelopment", record.inDevelopment } });
        }

        output.print (juce::String::fromUTF8 (list.dump (2).c_str()));
        return;
    }

    if (ids.empty())
    {
        output.print ("The account owns no products.");
        return;
    }

    // Each column starts with its heading, so the widths below also cover the headings.
    juce::StringArray columns[6];
    const char* headings[] = { "ID", "FAMILY", "NAME", "VERSION", "STATE", "SIZE" };

    for (int c = 0; c < 6; ++c)
        columns[c].add (headings[c]);

    for (auto id : ids)
    {
        auto& record = manager->getProduct (id);
        columns[0].add (juce::String (id));
        columns[1].add (juce::String::fromUTF8 (record.family.c_str()));
        columns[2].add (plainName (record.displayName));
        columns[3].add (juce::String::fromUTF8 (record.version.c_str()));
        columns[4].add (describeState (record, manager->getVst2Folder()));
        // A size of zero or less is shown as a dash.
        columns[5].add (record.totalLength > 0 ? SizeText::format (record.totalLength) : "-");
    }

    int widths[6] = {};

    for (int c = 0; c < 6; ++c)
        for (auto& cell : columns[c])
            widths[c] = juce::jmax (widths[c], cell.length());

    // Each column is padded to its widest cell plus two spaces; the last is not padded, and
    // trimEnd drops trailing spaces. E.g. ids up to "12345" give the ID column width 5, so each ID
    // cell takes 7 characters.
    for (int row = 0; row < columns[0].size(); ++row)
    {
        juce::String line;

        for (int c = 0; c < 6; ++c)
            line += c == 5 ? columns[c][row] : padded (columns[c][row], widths[c] + 2);

        output.print (line.trimEnd());
    }
}

void CommandRunner::showStatus()
{
    output.print ("Account:     " + juce::String::fromUTF8 (session->getFullName().c_str())
                  + " <" + juce::String::fromUTF8 (session->getUsername().c_str()) + ">");
    output.print ("Server:      " + Orvo::ServerUrls::getContentServerUrl());
    output.print ("Data folder: " + Locations::getApplicationDataFolder().getFullPathName());

    for (auto& family : manager->getFamilies())
        output.print ("Library:     " + family + ": " + manager->getFamilyFolder (family));

    // counts is a std::map, so the state groups print in alphabetical order of their words; seen
    // counts an id once even if the order repeats it.
    std::map<juce::String, int> counts;
    std::set<juce::int32> seen;

    for (auto id : manager->getProductOrder())
        if (seen.insert (id).second)
            ++counts[describeState (manager->getProduct (id), manager->getVst2Folder())];

    juce::StringArray parts;

    for (auto& [state, count] : counts)
        parts.add (juce::String (count) + " " + state);

    // E.g. two installed products and one not installed print "Products:    3 (2 installed, 1 not
    // installed)".
    output.print ("Products:    " + juce::String ((int) seen.size()) + (parts.isEmpty() ? "" : " (" + parts.joinIntoString (", ") + ")"));
}

void CommandRunner::listLibraryFolders()
{
    auto families = manager->getFamilies();

    if (families.isEmpty())
    {
        output.print ("The account owns no product families.");
        return;
    }

    // Families are padded to the longest name plus two spaces so the folders line up.
    int width = 0;

    for (auto& family : families)
        width = juce::jmax (width, family.length());

    for (auto& family : families)
    {
        auto folder = manager->getFamilyFolder (family);
        juce::String text;

        // The words of the settings page's rows.
        if (folder.isEmpty())
            text = "(none: set one with pelio-cli library " + family + " FOLDER)";
        else if (! juce::File::isAbsolutePath (folder) || ! juce::File (folder).isDirectory())
            text = "Folder does not exist: " + folder;
        else if (! ProductManager::isLibraryFolderUsable (folder))
            text = "No write access: " + folder;
        else
            text = folder;

        output.print (padded (family, width + 2) + text);
    }
}

void CommandRunner::setLibraryFolder()
{
    // The family is matched ignoring case, and the manager's own spelling is used from here on.
    auto family = findFamily (commandLine.family);

    if (family.isEmpty())
    {
        fail ("Unknown family: " + commandLine.family + " (see: pelio-cli library).");
        finish();
        return;
    }

    // A relative folder is taken from where the command runs; "~" is the shell's to expand.
    auto folder = commandLine.folder;

    // A path not starting with / or ~ is resolved against the current working directory; a leading
    // ~ is kept as typed.
    if (! folder.startsWithChar ('/') && ! folder.startsWithChar ('~'))
        folder = juce::File::getCurrentWorkingDirectory().getChildFile (folder).getFullPathName();

    // Trailing slashes are dropped so "/data/lib/" and "/data/lib" compare equal below; a lone "/"
    // is kept.
    while (folder.length() > 1 && folder.endsWithChar ('/'))
        folder = folder.dropLastCharacters (1);

    auto refuse = [this, &folder] (const juce::String& reason)
    {
        fail ("Unable to set library to: '" + folder + "'. " + reason);
        finish();
    };

    // The rules are asked before anything is created, so a refused folder is never made.
    auto reason = LibraryFolderRules::whyRefused (folder);

    if (reason.isNotEmpty())
        return refuse (reason);

    juce::File target (folder);

    if (! target.isDirectory())
    {
        // Fails when the path exists but is no folder, or when creating it does not leave a
        // folder.
        if (target.exists() || ! target.createDirectory() || ! target.isDirectory())
        {
            fail ("Can not create folder " + folder + ".");
            finish();
            return;
        }

        // Now that it is there, it must also take files.
        reason = LibraryFolderRules::whyRefused (folder);

        if (reason.isNotEmpty())
            return refuse (reason);
    }

    // Compared as text after the normalising above; an unchanged folder is only reported, and no
    // work is stopped.
    if (manager->getFamilyFolder (family) == folder)
    {
        output.print ("The library folder of " + family + " is already " + folder + ".");
        finish();
        return;
    }

    // As the settings page changes a folder: all other work stops first, and the
    // family's products are checked in their new place.
    manager->stopAll();
    manager->setLibraryFolder (family, folder, true);
    output.print ("The library folder of " + family + " is now " + folder + ".");

    // The family's products are collected now so their states can be printed once the checks
    // prompted by the move have settled.
    std::set<juce::int32> checked;

    for (auto id : getUniqueProductIds())
        if (juce::String (manager->getProduct (id).family) == family)
            checked.insert (id);

    juce::WeakReference<CommandRunner> weakThis (this);
    whenSettled ([weakThis, checked]
                 {
                     if (auto* self = weakThis.get())
                     {
                         for (auto id : checked)
                             self->output.print (self->nameOf (id) + " (" + juce::String (id) + "): "
                                                 + describeState (self->manager->getProduct (id), self->manager->getVst2Folder()));

                         self->finish();
                     } });
}

void CommandRunner::startDownloads (const juce::Array<juce::int32>& ids)
{
    // Problems are reported per id and the remaining ids still go ahead.
    for (auto id : ids)
    {
        if (! manager->hasProduct (id))
        {
            fail ("Unknown product id: " + juce::String (id) + " (see: pelio-cli list).");
            continue;
        }

        auto& record = manager->getProduct (id);

        // A product already in the queue for any reason is left alone.
        if (record.queueState != product::none)
            continue;

        // The exit code is remembered so that, if download already reported its own error through
        // the error callback, no second message is printed.
        auto errorsBefore = exitCode;

        if (manager->download (id, commandLine.withExpansions))
            continue;

        // A refused download of an installed product is only a note, not a failure.
        if (record.state == product::installed)
            output.print (nameOf (id) + " is already installed.");
        else if (errorsBefore == exitCode && record.queueState == product::none)
            fail (nameOf (id) + " can not be downloaded: it is " + describeState (record, manager->getVst2Folder()) + ".");
    }

    juce::WeakReference<CommandRunner> weakThis (this);
    // The report covers watched, the ids seen in "flash:queued:" messages, so it also includes
    // products queued as dependencies or by update.
    whenSettled ([weakThis]
                 {
                     if (weakThis == nullptr)
                         return;

                     auto& self = *weakThis;
                     self.reportProducts ("download", self.watched, product::installed);
                     self.finish(); });
}

void CommandRunner::startVerify()
{
    std::set<juce::int32> checked;

    for (auto id : commandLine.productIds)
    {
        if (! manager->hasProduct (id))
        {
            fail ("Unknown product id: " + juce::String (id) + " (see: pelio-cli list).");
            continue;
        }

        output.print ("Checking " + nameOf (id) + (commandLine.fullCheck ? " (every byte)" : ""));

        // The full check is queued and shows its progress; either ends with a state update.
        awaitingChecks.insert (id);
        // The id was put into awaitingChecks before this call, since the state update that ends
        // the check may arrive during it.
        manager->verify (id, commandLine.fullCheck, false);
        checked.insert (id);
    }

    juce::WeakReference<CommandRunner> weakThis (this);
    whenSettled ([weakThis, checked]
                 {
                  if (auto* self = weakThis.get())
                  {
                      self->reportProducts ("check", checked, product::installed);
                      self->finish();
                  } });
}

void CommandRunner::startUninstall()
{
    std::set<juce::int32> removed;

    for (auto id : commandLine.productIds)
    {
        if (! manager->hasProduct (id))
        {
            fail ("Unknown product id: " + juce::String (id) + " (see: pelio-cli list).");
            continue;
        }

        auto& record = manager->getProduct (id);

        // Only installed or incomplete products have anything on disk to remove.
        if (record.state != product::installed && record.state != product::incomplete)
        {
            fail (nameOf (id) + " can not be uninstalled: it is " + describeState (record, manager->getVst2Folder()) + ".");
            continue;
        }

        // Refused while a product that needs this one is installed; the message names those
        // parents the manager still knows.
        if (! manager->canUninstall (id))
        {
            juce::StringArray parents;

            for (auto parent : record.parents)
                if (manager->hasProduct (parent))
                    parents.add (nameOf (parent));

            fail (nameOf (id) + " can not be uninstalled while " + parents.joinIntoString (", ") + " is installed.");
            continue;
        }

        // Added before deleteProduct because the "flash:delete:" message that clears it may come
        // before the call returns.
        awaitingUninstalls.insert (id);

        if (manager->deleteProduct (id))
        {
            output.print ("Uninstalling " + nameOf (id));
            removed.insert (id);
        }
        else
        {
            awaitingUninstalls.erase (id);
            fail (nameOf (id) + " could not be uninstalled.");
        }
    }

    juce::WeakReference<CommandRunner> weakThis (this);
    whenSettled ([weakThis, removed]
                 {
                  if (auto* self = weakThis.get())
                  {
                      // An uninstall succeeds when the product ends up not installed.
                      self->reportProducts ("uninstall", removed, product::notInstalled);
                      self->finish();
                  } });
}

// Prints each id's final state; a state other than the expected one is a failure, marked as
// cancelled when a cancel message was seen for that id.
void CommandRunner::reportProducts (const juce::String& verb, const std::set<juce::int32>& ids, juce::int32 expectedState)
{
    for (auto id : ids)
    {
        if (! manager->hasProduct (id))
            continue;

        auto& record = manager->getProduct (id);
        auto line = nameOf (id) + " (" + juce::String (id) + "): " + describeState (record, manager->getVst2Folder());

        if (record.state == expectedState)
            output.print (line);
        else if (cancelledIds.count (id) > 0)
            fail (line + " (the " + verb + " was cancelled)");
        else
            fail (line);
    }
}

//==============================================================================
void CommandRunner::whenSettled (std::function<void()> callback)
{
    // Only one callback is held; a newer call replaces the one waiting.
    settledCallback = std::move (callback);
    // Cleared so the new callback is not blocked by a confirmation still pending for an earlier
    // one.
    settleConfirming = false;
    checkSettled();
}

bool CommandRunner::isSettled() const
{
    // Without a manager there is nothing to wait for; otherwise every awaiting set must be empty,
    // no installer running and the manager's queue empty.
    if (manager == nullptr)
        return true;

    return awaitingDocuments.empty() && awaitingChecks.empty() && awaitingDownloads.empty()
           && awaitingInstallers.empty() && awaitingUninstalls.empty() && ! installerRunning
           && manager->getQueueSize() == 0;
}

void CommandRunner::checkSettled()
{
    if (ended || settledCallback == nullptr || settleConfirming || ! isSettled())
        return;

    // One more turn of the loop: a queue that just emptied may be refilled by the
    // same delivery (a finished download queues its last check), and whatever was
    // posted before is seen first.
    settleConfirming = true;
    juce::WeakReference<CommandRunner> weakThis (this);

    juce::MessageManager::callAsync ([weakThis]
                                     {
                                         if (weakThis == nullptr)
                                             return;

                                         auto& self = *weakThis;
                                         self.settleConfirming = false;

                                         // Everything is tested again after the extra turn; if
                                         // work appeared meanwhile nothing runs, and the next
                                         // event calls checkSettled again.
                                         if (self.ended || self.settledCallback == nullptr || ! self.isSettled())
                                             return;

                                         // Taken out before it runs so a whenSettled inside the
                                         // callback can store the next one.
                                         auto callback = std::move (self.settledCallback);
                                         self.settledCallback = nullptr;
                                         callback(); });
}

void CommandRunner::downloadEnded (juce::int32 productId)
{
    // Called for finished and cancelled downloads alike; only a finished one whose installer has
    // not already ended can add an installer wait.
    awaitingDownloads.erase (productId);

    if (! finishedIds.count (productId) || installersEnded.count (productId) || ! manager->hasProduct (productId))
        return;

    // A downloaded installer is handed to the installer pool and runs after the
    // download; one that was already in place at this version is not run again.
    auto& record = manager->getProduct (productId);

    for (auto& file : record.files)
    {
        if (! isInstaller (file))
            continue;

        auto locations = product::PluginLocations::make (juce::String (record.family), record.displayName, manager->getVst2Folder());

        // When the plug-in is already at this version no installer run is expected, so none is
        // awaited.
        if (! product::PluginFacts::isInstalledAtVersion (productId, locations, juce::String (record.version)))
            awaitingInstallers.insert (productId);

        // Only the first installer file of the product is considered.
        break;
    }
}

// Returns 0 when no watched product matches; callers treat 0 as no product.
juce::int32 CommandRunner::findInstallerProduct (const juce::String& text) const
{
    // The installer's messages name the product by its name (trailing digits
    // dropped) and version.
    for (auto id : watched)
    {
        if (! manager->hasProduct (id))
            continue;

        auto& record = manager->getProduct (id);
        // The label is the display name with certain trailing digits removed, a space and the
        // version; the text must start with it.
        auto label = record.displayName.trimCharactersAtEnd ("012345679") + " " + juce::String (record.version);

        if (text.startsWith (label))
            return id;
    }

    return 0;
}

void CommandRunner::installerStarted (const juce::String& label)
{
    installerRunning = true;
    // The product may be 0 when no label matches; installerRunning still holds off settling until
    // installerEnded.
    runningInstaller = findInstallerProduct (label);
}

void CommandRunner::installerEnded()
{
    installerRunning = false;

    if (runningInstaller != 0)
    {
        awaitingInstallers.erase (runningInstaller);
        // installersEnded keeps a later downloadEnded for the same id from awaiting its installer
        // again.
        installersEnded.insert (runningInstaller);

        // The installer has the product checked once more.
        awaitingChecks.insert (runningInstaller);
    }

    runningInstaller = 0;
}

void CommandRunner::drawProgress()
{
    // Either redraws a live line, when the output can show one, or prints whole lines otherwise.
    if (manager == nullptr || ended)
        return;

    auto now = juce::Time::currentTimeMillis();

    if (manager->isDownloading())
    {
        auto statistics = manager->getBatchStatistics();

        // Nothing is drawn until the batch size is known, which also keeps the division below from
        // dividing by zero.
        if (statistics.totalBytes <= 0)
            return;

        // E.g. 30 MB received of 120 MB gives 0.25, shown as 25%.
        auto fraction = juce::jlimit (0.0, 1.0, (double) statistics.receivedBytes / (double) statistics.totalBytes);
        auto text = "Downloading: " + juce::String (juce::roundToInt (fraction * 100.0)) + "%  "
                    + SizeText::format (statistics.receivedBytes) + " of " + SizeText::format (statistics.totalBytes)
                    + ", " + juce::String (statistics.completeFiles) + " of " + juce::String (statistics.files) + " files";

        auto speed = manager->getDownloadSpeed();

        if (speed > 0.0)
            text += ", " + SizeText::format ((juce::int64) speed) + "/s";

        if (output.isDrawingProgress())
        {
            // Redraws at most every 100 ms.
            if (now - lastDraw >= 100)
            {
                output.show (text);
                lastDraw = now;
            }
        }
        else
        {
            // Without a live line a new line is printed each time another tenth of the batch is
            // reached, tracked per batch number: 25% gives 2, so lines come in 10% steps.
            auto tenths = (int) (fraction * 10.0);

            if (tenths > printedTenths[manager->getBatchNumber()])
            {
                printedTenths[manager->getBatchNumber()] = tenths;
                output.print (text);
            }
        }

        return;
    }

    if (output.isDrawingProgress())
    {
        for (auto id : manager->getProductOrder())
        {
            auto& record = manager->getProduct (id);

            // Shows the first product found being checked or uninstalled; checkProgress is read as
            // a fraction from 0 to 1.
            if (record.queueState == product::verifying || record.queueState == product::deleting)
            {
                if (now - lastDraw >= 100)
                {
                    output.show ((record.queueState == product::verifying ? "Checking " : "Uninstalling ") + nameOf (id) + ": "
                                 + juce::String (juce::roundToInt (record.checkProgress * 100.0)) + "%");
                    lastDraw = now;
                }

                return;
            }
        }

        // With no download, check or uninstall going on, the live line is cleared.
        output.clear();
    }
}

//==============================================================================
void CommandRunner::fail (const juce::String& message)
{
    // Newlines become spaces so each error takes one line.
    output.printError (message.replace ("\n", " ").trim());

    // Only a success is downgraded, so an interrupted run keeps its exit code.
    if (exitCode == succeeded)
        exitCode = failed;
}

void CommandRunner::finish()
{
    if (ended)
        return;

    // Set first so re-entry and late callbacks do nothing; any pending settled callback is
    // dropped.
    ended = true;
    settledCallback = nullptr;
    stopTimer();
    output.clear();
    // Ending the dispatch loop ends the run; exitCode holds its outcome.
    juce::MessageManager::getInstance()->stopDispatchLoop();
}

juce::String CommandRunner::nameOf (juce::int32 productId)
{
    return manager != nullptr && manager->hasProduct (productId) ? plainName (manager->getProduct (productId).displayName)
                                                                 : "Product " + juce::String (productId);
}

std::vector<juce::int32> CommandRunner::getUniqueProductIds() const
{
    std::set<juce::int32> seen;
    std::vector<juce::int32> ids;

    for (auto id : manager->getProductOrder())
        if (seen.insert (id).second)
            ids.push_back (id);

    return ids;
}

juce::String CommandRunner::findFamily (const juce::String& name) const
{
    for (auto& family : manager->getFamilies())
        if (family.equalsIgnoreCase (name))
            return family;

    return {};
}

juce::String CommandRunner::plainName (const juce::String& displayName)
{
    // Non-breaking spaces in display names become plain spaces for the terminal.
    return displayName.replaceCharacter ((juce::juce_wchar) 0x00a0, ' ');
}

juce::int32 CommandRunner::parseProductId (const juce::String& message, const juce::String& prefix)
{
    // getIntValue reads the leading number after the prefix; text with no number gives 0.
    return message.substring (prefix.length()).getIntValue();
}

//==============================================================================
void CommandRunner::stateUpdate (juce::int32 productId)
{
    // Only products awaiting a check are examined; the queue state is read under the manager's
    // queue lock.
    if (manager != nullptr && awaitingChecks.count (productId) > 0 && manager->hasProduct (productId))
    {
        auto& record = manager->getProduct (productId);
        juce::int32 queueState;

        {
            const juce::ScopedLock sl (manager->getQueueLock());
            queueState = record.queueState;
        }

        // A full check announces its start too; its end leaves the product out of the queue.
        if (queueState == product::none)
            awaitingChecks.erase (productId);
    }

    drawProgress();
    checkSettled();
}

void CommandRunner::fileListUpdated (juce::int32)
{
    checkSettled();
}

void CommandRunner::progressUpdate (juce::int32)
{
    drawProgress();
}

void CommandRunner::queueSizeChange (int)
{
    drawProgress();
    checkSettled();
}

void CommandRunner::error (const juce::String& message)
{
    // Every error the manager reports counts as a failure.
    fail (message);

    // An installer that may not run while the plug-in is loaded never starts.
    if (message.endsWith ("Please exit your DAW before installing."))
    {
        // The installer is found by its label at the start of the message, and its wait ends so
        // settling is not held up.
        if (auto id = findInstallerProduct (message))
        {
            awaitingInstallers.erase (id);
            installersEnded.insert (id);
        }
    }

    checkSettled();
}

void CommandRunner::actionListenerCallback (const juce::String& message)
{
    if (message == "data_loaded")
    {
        if (catalogueRequested)
        {
            catalogueRequested = false;
            catalogueLoaded();
        }

        return;
    }

    // Gives 0 when the message lacks the prefix.
    auto idOf = [&] (const char* prefix) -> juce::int32
    {
        return message.startsWith (prefix) ? parseProductId (message, prefix) : 0;
    };

    if (message.startsWith ("flash:queued:"))
    {
        auto id = idOf ("flash:queued:");
        // watched collects every queued product; the download report and the installer lookup rely
        // on it.
        watched.insert (id);
        awaitingDownloads.insert (id);
        output.print ("Queued " + nameOf (id));
    }
    else if (message.startsWith ("flash:download:"))
    {
        auto id = idOf ("flash:download:");
        auto& record = manager->getProduct (id);
        output.print ("Downloading " + nameOf (id) + (record.totalLength > 0 ? " (" + SizeText::format (record.totalLength) + ")" : juce::String()));
    }
    else if (message.startsWith ("flash:finished:"))
    {
        auto id = idOf ("flash:finished:");
        finishedIds.insert (id);
        downloadEnded (id);
    }
    else if (message.startsWith ("flash:failed:"))
    {
        auto id = idOf ("flash:failed:");
        failedIds.insert (id);
        fail ("The download of " + nameOf (id) + " failed.");
    }
    else if (message.startsWith ("flash:cancel:"))
    {
        auto id = idOf ("flash:cancel:");
        cancelledIds.insert (id);
        output.print ("Cancelled " + nameOf (id));
        // Goes through downloadEnded only to end the download wait, since only ids in finishedIds
        // can lead to an installer wait.
        downloadEnded (id);
    }
    else if (message.startsWith ("flash:delete:"))
    {
        auto id = idOf ("flash:delete:");
        deletedIds.insert (id);
        awaitingUninstalls.erase (id);
    }
    else if (message.startsWith ("install:start:"))
    {
        // The text after the prefix is the installer's label.
        installerStarted (message.fromFirstOccurrenceOf ("install:start:", false, false));
    }
    else if (message.startsWith ("install:"))
    {
        // "install:finished", or however else the installer's dialog is ended.
        installerEnded();
    }
    else if (message.startsWith ("permission_error:"))
    {
        juce::StringArray folders;

        for (auto& family : manager->getFamilies())
            folders.add (manager->getFamilyFolder (family));

        // The family folders are passed so the description can relate the error to them.
        fail (PlainErrors::describePermissionError (message, folders));
    }

    // Any action may change what is awaited, so settling is tested after each one.
    checkSettled();
}

void CommandRunner::timerCallback()
{
    if (ended)
        return;

    // Signals are only noted by their handler; the stop itself happens here.
    if (stopRequested && ! stopHandled)
    {
        // Handled once; the exit code becomes interrupted whatever happened before.
        stopHandled = true;
        exitCode = interrupted;
        output.printError ("Stopping...");

        // With no manager yet, or nothing waiting on a settled callback, there is nothing to
        // cancel or report, so the run ends at once.
        if (manager == nullptr || settledCallback == nullptr)
        {
            finish();
            return;
        }

        // The queued and running downloads end as cancelled; what has not begun is not waited for.
        awaitingDocuments.clear();
        awaitingChecks.clear();
        awaitingInstallers.clear();
        manager->cancelAll (false);
        checkSettled();
    }

    // Logout has ended once the session has no current request.
    if (loggingOut && session->getCurrentRequestId() < 0)
    {
        loggingOut = false;

        if (session->getLastError().empty())
        {
            output.print ("Signed out.");
        }
        else
        {
            Result failure;
            failure.error = juce::String::fromUTF8 (session->getLastError().c_str());
            fail ("Signing out failed. " + PlainErrors::describeRequestFailure (failure, Orvo::ServerUrls::getContentServerUrl()));
        }

        finish();
    }
}
