/*
 * Drives a queue from several threads and checks that its items run singly, in order, and before
 * the queue is gone. The items touch plain variables without locks, so the tests themselves rely
 * on that serial execution. Results are read after a drain, a synchronous call or the queue's
 * destruction.
 */
#include "platform/core/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

using sonvale::platform::SerialQueue;

TEST(SerialQueue, RunsItemsOneAtATimeInSubmissionOrderFromManyThreads) {
    SerialQueue queue;
    std::vector<int> order;   // touched only on the queue
    // An item that started while another was still running would raise the count to 2 and be
    // recorded as an overlap.
    int running = 0, overlaps = 0;
    std::vector<std::jthread> submitters;
    for (int s = 0; s < 4; ++s)
        submitters.emplace_back([&, s] {
            for (int i = 0; i < 500; ++i)
                queue.async([&, s, i] {
                    if (++running != 1)
                        ++overlaps;
                    order.push_back(s * 1000 + i);
                    --running;
                });
        });
    // Destroying the jthreads joins them, so all 2000 items are submitted before the drain begins.
    submitters.clear();
    queue.drain();
    EXPECT_EQ(overlaps, 0);
    ASSERT_EQ(order.size(), 2000u);
    std::vector<int> last(4, -1);
    for (int v : order) {
        // Only the order within one submitter is fixed, as the four interleave freely. The value
        // 2003 is item 3 of submitter 2, and must come after 2002.
        EXPECT_GT(v % 1000, last[v / 1000]);
        last[v / 1000] = v % 1000;
    }
}

TEST(SerialQueue, SyncReturnsValuesAndPropagatesExceptions) {
    SerialQueue queue;
    EXPECT_EQ(queue.sync([] { return 42; }), 42);
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
    EXPECT_FALSE(queue.isCurrentThread());
    EXPECT_TRUE(queue.sync([&] { return queue.isCurrentThread(); }));
}

TEST(SerialQueue, DestructorRunsPendingWork) {
    int ran = 0;
    {
        SerialQueue queue;
        for (int i = 0; i < 100; ++i)
            queue.async([&] { ++ran; });
    }
    EXPECT_EQ(ran, 100);
}
