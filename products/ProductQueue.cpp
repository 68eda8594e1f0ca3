/*
 * Keeps the pending work as a vector of record pointer and kind pairs, with one re-entrant lock
 * that every method here takes, so any thread can read or edit it. Items are matched by record
 * address in add, remove and contains, and by product id in indexOf, hasItem and
 * requestCancelOfOthers. takeAll and clear empty the queue, and clear also drops the completion
 * names. finishBatch hands those names over and advances the batch number only once the queue has
 * drained.
 */
#include "products/ProductQueue.h"

#include <algorithm>

int ProductQueue::add (product::Instance& record, int kind)
{
    const juce::ScopedLock sl (lock);
    // Duplicates are not checked: adding the same record and kind twice gives two items, and a
    // single remove takes out both.
    items.push_back ({ &record, kind });
    record.queueState = product::queued;
    return (int) items.size();
}

int ProductQueue::remove (const product::Instance& record, int kind)
{
    const juce::ScopedLock sl (lock);
    auto sizeBefore = items.size();

    items.erase (std::remove_if (items.begin(), items.end(), [&] (const Item& item)
                                 { return item.product == &record && item.kind == kind; }),
                 items.end());

    // -1 tells "nothing matched" apart from an emptied queue. Removing the only item returns 0,
    // while removing an absent one returns -1.
    return items.size() != sizeBefore ? (int) items.size() : -1;
}

bool ProductQueue::contains (const product::Instance& record, int kind) const
{
    const juce::ScopedLock sl (lock);
    return std::any_of (items.begin(), items.end(), [&] (const Item& item)
                        { return item.product == &record && item.kind == kind; });
}

int ProductQueue::size() const
{
    const juce::ScopedLock sl (lock);
    return (int) items.size();
}

int ProductQueue::indexOf (juce::int32 productId) const
{
    const juce::ScopedLock sl (lock);

    // The first item with the id wins, whatever its kind.
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].product->id == productId)
            return (int) i;

    return -1;
}

bool ProductQueue::hasItemOfKind (int kind) const
{
    const juce::ScopedLock sl (lock);
    return std::any_of (items.begin(), items.end(), [kind] (const Item& item)
                        { return item.kind == kind; });
}

bool ProductQueue::hasItem (juce::int32 productId, int kind) const
{
    const juce::ScopedLock sl (lock);
    return std::any_of (items.begin(), items.end(), [productId, kind] (const Item& item)
                        { return item.product->id == productId && item.kind == kind; });
}

bool ProductQueue::hasFileWithExtension (int kind, const juce::String& extension) const
{
    const juce::ScopedLock sl (lock);

    for (auto& item : items)
        if (item.kind == kind)
            for (auto& file : item.product->fileList.get()->files)
                if (juce::String (file.name).endsWithIgnoreCase (extension))
                    return true;

    return false;
}

std::vector<ProductQueue::Item> ProductQueue::takeAll()
{
    const juce::ScopedLock sl (lock);
    std::vector<Item> taken;
    // Swapping moves every item out and leaves the queue empty in one locked step. The records
    // keep their queue state.
    taken.swap (items);
    return taken;
}

bool ProductQueue::clear (bool resetStates)
{
    const juce::ScopedLock sl (lock);
    // The names are dropped even when resetStates is false.
    completionNames.clear();

    if (resetStates)
        for (auto& item : items)
            item.product->queueState = product::none;

    // This must be read before the clear, which would make it false.
    auto hadItems = ! items.empty();
    items.clear();
    return hadItems;
}

std::vector<juce::int32> ProductQueue::requestCancelOfOthers (juce::int32 productId, int downloadKind)
{
    const juce::ScopedLock sl (lock);
    std::vector<juce::int32> others;

    for (auto& item : items)
    {
        // Every item of the product itself is skipped, whatever its kind. Another product queued
        // for both kinds appears twice in the result.
        if (item.product->id == productId)
            continue;

        others.push_back (item.product->id);

        // The pool may start the next download before the message thread gets to
        // cancel it: that one ends at once, as cancelled.
        if (item.kind == downloadKind)
            item.product->downloadCancelRequested = true;
    }

    return others;
}

void ProductQueue::addCompletionName (const juce::String& displayName)
{
    const juce::ScopedLock sl (lock);
    completionNames.add (displayName);
}

juce::StringArray ProductQueue::getCompletionNames() const
{
    const juce::ScopedLock sl (lock);
    return completionNames;
}

juce::StringArray ProductQueue::finishBatch()
{
    const juce::ScopedLock sl (lock);

    // With one item still queued and two names recorded, this returns empty and keeps both names.
    if (! items.empty() || completionNames.isEmpty())
        return {};

    juce::StringArray names;
    names.swapWith (completionNames);
    // The batch number starts at 1 and only changes here.
    ++batchNumber;
    return names;
}
