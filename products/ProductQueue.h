#pragma once

#include "products/Instance.h"

#include <atomic>
#include <vector>

//==============================================================================
/**
    The queue of pending work: one item per product and kind (download or
    verify) in order of arrival, the records' queue states that go with it,
    the display names of the products downloaded since the last completion
    notice, and the batch that the downloads belong to.

    Its lock is the manager's queue lock: it guards the items, every record's
    queue state, the files' progress counters and the completion names, and
    callers take it (getLock) around anything that must see them together.

    Threads: any thread; every member takes the lock itself. The items point at
    records that the catalogue holds: whoever lets records go empties the
    queue first.
*/
class ProductQueue
{
public:
    /** A pending product and what it waits for (ProductManager::QueueItemKind). */
    struct Item
    {
        product::Instance* product = nullptr;
        int kind = 0;
    };

    ProductQueue() = default;

    /** The queue lock (re-entrant). */
    const juce::CriticalSection& getLock() const noexcept { return lock; }

    //==============================================================================
    /** Appends an item and marks the record queued. Returns the new size. */
    int add (product::Instance& record, int kind);

    /** Removes the record's items of a kind. Returns the new size, or -1 when there was none. */
    int remove (const product::Instance& record, int kind);

    bool contains (const product::Instance& record, int kind) const;
    int size() const;

    /** The position of the product's first item, or -1. */
    int indexOf (juce::int32 productId) const;

    /** True when an item of the kind is queued. */
    bool hasItemOfKind (int kind) const;

    /** True when the product has an item of the kind. */
    bool hasItem (juce::int32 productId, int kind) const;

    /** True when a queued item of the kind has a file whose name ends in the extension. */
    bool hasFileWithExtension (int kind, const juce::String& extension) const;

    /** Empties the queue and gives its items, in order. */
    std::vector<Item> takeAll();

    /** Empties the queue and forgets the completion names; with resetStates, the queued
        records' queue states become none. Returns true when there were items.
    */
    bool clear (bool resetStates);

    /** Asks every queued download of another product to end as cancelled when it starts
        (the record's cancel request), and gives the ids of every other queued product,
        in queue order.
    */
    std::vector<juce::int32> requestCancelOfOthers (juce::int32 productId, int downloadKind);

    //==============================================================================
    /** The names of the products downloaded in the current batch. */
    void addCompletionName (const juce::String& displayName);
    juce::StringArray getCompletionNames() const;

    /** When the queue is empty and products were downloaded: forgets their names, starts
        the next batch and gives the names. Otherwise empty, and nothing changes.
    */
    juce::StringArray finishBatch();

    juce::int32 getBatchNumber() const noexcept { return batchNumber.load(); }
    juce::int64 getBatchStart() const noexcept { return batchStart.load(); }
    void setBatchStart (juce::int64 millisecondsSince1970) noexcept { batchStart = millisecondsSince1970; }

private:
    juce::CriticalSection lock;
    std::vector<Item> items;
    juce::StringArray completionNames;
    std::atomic<juce::int32> batchNumber { 1 };
    std::atomic<juce::int64> batchStart { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductQueue)
};
