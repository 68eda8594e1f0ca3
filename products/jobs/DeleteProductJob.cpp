#include "products/jobs/DeleteProductJob.h"
#include "platform/ContainedFolder.h"
#include "products/jobs/PluginFacts.h"
#include "services/Logging.h"

#include <cerrno>
#include <map>
#include <set>

ProductManager::DeleteProductJob::DeleteProductJob (ProductJobHost& managerToUse, juce::int32 productIdToUse)
    : ProductJob ("DeleteProductJob", managerToUse, productIdToUse)
{
}

juce::ThreadPoolJob::JobStatus ProductManager::DeleteProductJob::runJob()
{
    if (getHeldRecord() == nullptr)
        return jobHasFinished;

    auto& record = *getHeldRecord();

    showProgressAnimation (record);

    if (deleteFiles (record))
    {
        record.state = product::notInstalled;
        record.completion = 0.0;
    }
    else
    {
        manager.sendError ("Unable to delete all files in \"" + record.displayName + "\"");
        record.state = product::incomplete;
        manager.verifyLater (productId, false, false);
    }

    manager.sendStateUpdate (productId);
    manager.sendActionMessage ("flash:delete:" + juce::String (productId));
    return jobHasFinished;
}

void ProductManager::DeleteProductJob::showProgressAnimation (product::Instance& record)
{
    juce::int32 previousQueueState;

    {
        const juce::ScopedLock sl (manager.getQueueLock());
        previousQueueState = record.queueState;
        record.queueState = product::deleting;
    }

    manager.sendStateUpdate (productId);
    record.checkProgress = 0.0;

    auto start = juce::Time::getMillisecondCounterHiRes();

    for (int step = 1; step <= 20 && ! shouldExit(); ++step)
    {
        auto fraction = step / 20.0;
        auto now = juce::Time::currentTimeMillis();

        if (fraction >= 0.999 || (fraction - record.checkProgress >= 0.001 && now - record.lastCheckReport >= 50))
        {
            record.checkProgress = fraction;
            record.lastCheckReport = now;
            manager.sendProgressUpdate (productId);
        }

        auto wait = fraction * animationMilliseconds - (juce::Time::getMillisecondCounterHiRes() - start);

        if (wait > 0)
            juce::Thread::sleep ((int) std::ceil (wait));
    }

    {
        const juce::ScopedLock sl (manager.getQueueLock());
        record.queueState = previousQueueState;
    }

    manager.sendStateUpdate (productId);
}

bool ProductManager::DeleteProductJob::deleteFiles (product::Instance& record)
{
    // A new file list is being put in place on the message thread.
    waitForFileList (record, [this]
                     { return shouldExit(); });

    juce::StringArray names;

    for (auto& file : record.fileList.get()->files)
        names.add (juce::String::fromUTF8 (file.name.c_str()));

    bool complete = true;
    std::set<juce::String> folders;
    std::map<juce::String, juce::String> rootTokens; // folder -> a name inside it
    int index = 0;

    for (; index < names.size() && ! shouldExit(); ++index)
    {
        auto& name = names.getReference (index);

        if (name.endsWithIgnoreCase (".exe"))
        {
            manager.uninstallPlugin (product::PluginLocations::make (juce::String (record.family), record.displayName, manager.getVst2Folder()));
            continue;
        }

        auto path = manager.resolveServerPath (name, "Uninstall");

        if (path == juce::File())
        {
            complete = false;
            continue;
        }

        folders.insert (path.getParentDirectory().getFullPathName());
        rootTokens[path.getParentDirectory().getFullPathName()] = name;

        // Reached from the token's folder without following links. A link is removed
        // itself; a folder where a file should be is not ours to empty.
        auto folder = ContainedFolder::openParentOf (manager.getServerPathRoot (name), path, false);

        if (! folder.isValid())
        {
            // A folder of the way that is missing holds nothing of the product.
            if (folder.getError() == ENOENT)
                continue;

            Orvo::log ("Could not delete: " + path.getFullPathName(), Orvo::logError);
            complete = false;
            continue;
        }

        if (! folder.removeFile (path.getFileName()))
        {
            Orvo::log ("Could not delete: " + path.getFullPathName(), Orvo::logError);
            complete = false;
        }
    }

    // Stopped half-way: what is left is still there.
    if (index < names.size())
        complete = false;

    // Deepest first, so that a remembered folder inside another goes before it.
    std::vector<juce::File> byDepth;

    for (auto& folder : folders)
        byDepth.emplace_back (folder);

    std::sort (byDepth.begin(), byDepth.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFullPathName().length() > b.getFullPathName().length(); });

    // Only empty folders go away (rmdir); the folders behind the placeholder tokens stay
    // even when empty, since the application expects them to be there.
    std::set<juce::String> roots;

    for (auto& [token, folder] : manager.getPlaceholders())
        if (juce::File::isAbsolutePath (folder))
            roots.insert (juce::File (folder).getFullPathName());

    for (auto& folder : byDepth)
    {
        if (roots.count (folder.getFullPathName()) > 0)
            continue;

        auto holder = ContainedFolder::openParentOf (manager.getServerPathRoot (rootTokens[folder.getFullPathName()]), folder, false);
        holder.removeEmptyFolder (folder.getFileName());
    }

    return complete;
}
