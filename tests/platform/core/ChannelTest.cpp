/*
 * Checks Channel as a queue between threads: values pushed by producers come out of pop(), which
 * yields an empty optional once the channel is closed and drained. Closing and failing both let
 * queued values out first; a failure is then rethrown to the consumer. A capacity makes push()
 * wait for room, and a stop token, close() or fail() ends such a wait with false.
 */
#include "platform/core/Channel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

using sonvale::platform::Channel;

TEST(Channel, DeliversEveryValueFromConcurrentProducersOnce) {
    Channel<int> channel;
    constexpr int producers = 8, perProducer = 2000;
    std::vector<std::jthread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            // Gives each producer its own range, so no value repeats: producer 1 pushes 2000 to
            // 3999.
            for (int i = 0; i < perProducer; ++i)
                channel.push(p * perProducer + i);
        });
    std::vector<int> received;
    // Closing must wait until the producers are done, or late values would be refused. A separate
    // thread does it so that this one can pop meanwhile.
    std::jthread closer([&] {
        for (auto& t : threads)
            t.join();
        channel.close();
    });
    while (auto value = channel.pop())
        received.push_back(*value);
    // Producers interleave freely; once sorted, a lost or doubled value shows up as a mismatch
    // with its index.
    std::sort(received.begin(), received.end());
    ASSERT_EQ(received.size(), static_cast<size_t>(producers * perProducer));
    for (int i = 0; i < producers * perProducer; ++i)
        ASSERT_EQ(received[i], i);
}

TEST(Channel, KeepsPerProducerOrder) {
    Channel<int> channel;
    for (int i = 0; i < 5; ++i)
        channel.push(i);
    channel.close();
    EXPECT_FALSE(channel.push(99));
    std::vector<int> got;
    while (auto v = channel.pop())
        got.push_back(*v);
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Channel, RethrowsFailureAfterQueuedValues) {
    Channel<int> channel;
    channel.push(1);
    channel.fail(std::make_exception_ptr(std::runtime_error("boom")));
    EXPECT_EQ(channel.pop(), 1);
    EXPECT_THROW(channel.pop(), std::runtime_error);
}

TEST(Channel, PopReturnsEmptyWhenStopRequested) {
    Channel<int> channel;
    std::stop_source stop;
    std::jthread canceller([&] {
        // The pause makes it likely that pop() is already waiting when the stop arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.request_stop();
    });
    EXPECT_EQ(channel.pop(stop.get_token()), std::nullopt);
}

TEST(Channel, ABoundedChannelMakesAPushWaitForRoom) {
    Channel<int> channel(2);
    ASSERT_TRUE(channel.push(1));
    ASSERT_TRUE(channel.push(2));
    std::stop_source given_up;
    // With the stop requested beforehand, a push that would have to wait returns false at once,
    // which reveals fullness without timing.
    given_up.request_stop();
    EXPECT_FALSE(channel.push(3, given_up.get_token())) << "full: the push had to wait";
    EXPECT_EQ(channel.pop(), 1);
    EXPECT_TRUE(channel.push(3, given_up.get_token())) << "room again: no wait";
    channel.close();
    std::vector<int> got;
    while (auto v = channel.pop())
        got.push_back(*v);
    EXPECT_EQ(got, (std::vector<int>{2, 3}));
}

TEST(Channel, ClosingOrFailingReleasesAProducerWaitingForRoom) {
    for (bool failing : {false, true}) {
        Channel<int> channel(1);
        ASSERT_TRUE(channel.push(1));
        bool accepted = true;
        // Whether close or fail comes before this push or during its wait, the full channel must
        // refuse the value, so the test needs no delay.
        std::jthread producer([&] { accepted = channel.push(2); });
        if (failing)
            channel.fail(std::make_exception_ptr(std::runtime_error("consumer gone")));
        else
            channel.close();
        // Joining first makes it safe to read `accepted`, which the producer thread writes.
        producer.join();
        EXPECT_FALSE(accepted) << failing;
        EXPECT_EQ(channel.pop(), 1) << "queued values are still delivered";
    }
}

TEST(Channel, ABoundedChannelStillDeliversEverythingInOrderBetweenThreads) {
    Channel<int> channel(3);
    constexpr int count = 5000;
    std::jthread producer([&] {
        for (int i = 0; i < count; ++i)
            channel.push(i);
        channel.close();
    });
    int expected = 0;
    while (auto value = channel.pop())
        ASSERT_EQ(*value, expected++);
    EXPECT_EQ(expected, count);
}
