/*
 * Tests ProductQueue on its own, using three records with ids 101 to 103. Adding returns the new
 * item count and marks the record queued. indexOf finds a record's first position by id, and
 * remove takes out one (record, kind) pair. requestCancelOfOthers flags the queued downloads of
 * other records. finishBatch closes a batch only once the queue is empty. Each test builds its own
 * records and queue, so no state carries over between tests.
 */
#include "products/ProductQueue.h"

#include <gtest/gtest.h>

/*  The queue on its own: items, queue states, cancel requests and batches. */

namespace
{
// Two item kinds as plain ints. The tests only need them to differ.
constexpr int download = 0, verify = 1;

struct Records
{
    Records()
    {
        // Gives the ids 101, 102 and 103. Record 103 is left unqueued in the first test so that
        // indexOf has a miss to report.
        for (int i = 0; i < 3; ++i)
            records[i].id = 101 + i;
    }

    product::Instance records[3];
};
} // namespace

TEST (ProductQueueTest, ItemsKeepTheirOrderAndEachKindIsRemovedOnItsOwn)
{
    Records r;
    ProductQueue queue;

    EXPECT_EQ (queue.add (r.records[0], download), 1);
    EXPECT_EQ (queue.add (r.records[1], verify), 2);
    // The same record queued under a second kind is a separate item, so the count reaches 3.
    EXPECT_EQ (queue.add (r.records[0], verify), 3);
    EXPECT_EQ (r.records[0].queueState, product::queued);

    EXPECT_EQ (queue.indexOf (101), 0);
    EXPECT_EQ (queue.indexOf (102), 1);
    EXPECT_EQ (queue.indexOf (103), -1);
    EXPECT_TRUE (queue.hasItemOfKind (download));
    EXPECT_TRUE (queue.contains (r.records[0], verify));

    // A kind that is not queued for the record changes nothing.
    EXPECT_EQ (queue.remove (r.records[1], download), -1);
    // The return is the count after removal: three items less the download of 101 leaves 2. Record
    // 102 then moves up to index 0.
    EXPECT_EQ (queue.remove (r.records[0], download), 2);
    EXPECT_FALSE (queue.hasItemOfKind (download));
    EXPECT_TRUE (queue.contains (r.records[0], verify));
    EXPECT_EQ (queue.indexOf (102), 0);
}

TEST (ProductQueueTest, CancelRequestsReachQueuedDownloadsOfOtherProductsOnly)
{
    Records r;
    ProductQueue queue;
    queue.add (r.records[0], download);
    queue.add (r.records[1], download);
    queue.add (r.records[2], verify);

    // Both other records come back, 102 for its download and 103 for its verify. Only the download
    // gets the cancel flag, and nothing leaves the queue.
    auto others = queue.requestCancelOfOthers (101, download);

    EXPECT_EQ (others, (std::vector<juce::int32> { 102, 103 }));
    EXPECT_FALSE (r.records[0].downloadCancelRequested);
    EXPECT_TRUE (r.records[1].downloadCancelRequested);
    EXPECT_FALSE (r.records[2].downloadCancelRequested);
    EXPECT_EQ (queue.size(), 3);
}

TEST (ProductQueueTest, ABatchEndsOnlyWhenTheQueueIsEmptyAndSomethingWasDownloaded)
{
    Records r;
    ProductQueue queue;
    auto first = queue.getBatchNumber();

    // An empty queue with no completion names gives no names and leaves the batch number where it
    // was.
    EXPECT_TRUE (queue.finishBatch().isEmpty());
    EXPECT_EQ (queue.getBatchNumber(), first);

    queue.add (r.records[0], download);
    queue.addCompletionName ("Tarsel Core");
    EXPECT_TRUE (queue.finishBatch().isEmpty()) << "a product is still queued";

    queue.remove (r.records[0], download);
    // Once the last item is gone, finishBatch hands back the collected names, advances the batch
    // number by one and empties the name list.
    EXPECT_EQ (queue.finishBatch(), juce::StringArray ("Tarsel Core"));
    EXPECT_EQ (queue.getBatchNumber(), first + 1);
    EXPECT_TRUE (queue.getCompletionNames().isEmpty());
}

TEST (ProductQueueTest, ClearingResetsQueueStatesOnlyWhenAsked)
{
    struct Case
    {
        bool resetStates;
        int stateAfterwards;
    };

    // Each case uses fresh records and a fresh queue. clear(true) returns the record to none, and
    // clear(false) leaves it queued.
    for (auto c : { Case { true, product::none }, Case { false, product::queued } })
    {
        Records r;
        ProductQueue queue;
        queue.add (r.records[0], download);
        queue.addCompletionName ("Tarsel Core");

        // clear returns true only when there was something to drop, and it discards the completion
        // names too. The second call finds nothing and returns false.
        EXPECT_TRUE (queue.clear (c.resetStates));
        EXPECT_EQ (queue.size(), 0);
        EXPECT_EQ (r.records[0].queueState, c.stateAfterwards);
        EXPECT_TRUE (queue.getCompletionNames().isEmpty());
        EXPECT_FALSE (queue.clear (c.resetStates)) << "nothing left to clear";
    }

    Records r;
    ProductQueue queue;
    queue.add (r.records[0], download);
    queue.add (r.records[1], verify);
    // takeAll hands back the items in queue order, each with its record pointer and kind, and
    // leaves the queue empty.
    auto taken = queue.takeAll();

    ASSERT_EQ (taken.size(), 2u);
    EXPECT_EQ (taken[0].product, &r.records[0]);
    EXPECT_EQ (taken[1].kind, verify);
    EXPECT_EQ (queue.size(), 0);
}
