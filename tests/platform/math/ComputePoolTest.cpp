/*
 * Checks how a pool splits loops into ranges, which threads run them, and how failures come back.
 * Loop bodies may run at the same time, so they record what they see under a mutex or in atomics,
 * and the tests read it once the loop has returned. The ranges gathered from a plain loop also
 * serve as the reference for the variant that is told how much work it has.
 */
#include "platform/math/ComputePool.hpp"
#include "support/Patience.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

using sonvale::platform::math::ComputePool;

namespace {

using Range = std::pair<std::int64_t, std::int64_t>;

// Returns the ranges a loop was split into, sorted by start. They arrive in whatever order the
// threads reach the lock, so the sort is what makes them comparable.
std::vector<Range> rangesOf(ComputePool &pool, std::int64_t count, std::int64_t grain) {
    std::mutex mutex;
    std::vector<Range> ranges;
    pool.parallelFor(count, grain, [&](std::int64_t begin, std::int64_t end) {
        std::lock_guard lock(mutex);
        ranges.emplace_back(begin, end);
    });
    std::sort(ranges.begin(), ranges.end());
    return ranges;
}

} // namespace

TEST(ComputePool, CoversEveryIndexOnceInRangesNoShorterThanTheGrain) {
    ComputePool pool(4);
    struct Case {
        std::int64_t count, grain;
        std::size_t ranges;
    };
    // With four threads, 1000 indices by 1 give 4 ranges, but by 300 just 3, as a fourth would
    // leave ranges under the grain. A grain above the count gives one range, 3 indices give 3, and
    // an empty loop never calls its body.
    for (const Case &c : {Case{1000, 1, 4}, Case{1000, 300, 3}, Case{1000, 2000, 1}, Case{3, 1, 3}, Case{0, 1, 0}}) {
        const auto ranges = rangesOf(pool, c.count, c.grain);
        ASSERT_EQ(ranges.size(), c.ranges) << c.count << " by " << c.grain;
        std::int64_t next = 0;
        for (const auto &[begin, end] : ranges) {
            // As the ranges are sorted, a start beyond the previous end is a gap and one before it
            // an overlap. Ending at the count then proves full coverage.
            EXPECT_EQ(begin, next);
            // A loop shorter than its grain is still one range, so the count caps the minimum:
            // 1000 by 2000 must give at least 1000.
            EXPECT_GE(end - begin, std::min(c.grain, c.count));
            next = end;
        }
        EXPECT_EQ(next, c.count);
    }
}

TEST(ComputePool, ForEachVisitsEveryIndexOnceOverSeveralThreads) {
    ComputePool pool(4);
    std::vector<std::atomic<int>> visits(257);
    std::mutex mutex;
    std::condition_variable joined;
    std::set<std::thread::id> threads;
    pool.parallelForEach(static_cast<std::int64_t>(visits.size()), [&](std::int64_t index) {
        ++visits[static_cast<std::size_t>(index)];
        // This has to be a unique_lock: the wait below releases the mutex, which lets another
        // thread add its identifier and wake the first.
        std::unique_lock lock(mutex);
        threads.insert(std::this_thread::get_id());
        joined.notify_all();
        // The first item is held until another thread has taken one, however busy the machine is; a pool
        // that handed every item to one thread would keep it waiting out the limit and fail below.
        if (index == 0)
            joined.wait_for(lock, sonvale::testing::kPatience, [&] { return threads.size() > 1; });
    });
    for (const auto &count : visits)
        EXPECT_EQ(count, 1);
    EXPECT_GT(threads.size(), 1u);
}

TEST(ComputePool, ALoopInsideALoopRunsOnItsOwnThread) {
    ComputePool pool(4);
    std::atomic<int> innerOnOtherThreads{0}, innerRanges{0};
    pool.parallelFor(4, 1, [&](std::int64_t, std::int64_t) {
        const auto outer = std::this_thread::get_id();
        // On its own this loop would be split. Nested, it must be a single call for 0 to 100 on
        // the thread already running the outer range, so four outer ranges give four inner calls.
        pool.parallelFor(100, 1, [&](std::int64_t begin, std::int64_t end) {
            ++innerRanges;
            innerOnOtherThreads += std::this_thread::get_id() != outer || begin != 0 || end != 100;
        });
    });
    EXPECT_EQ(innerRanges, 4);
    EXPECT_EQ(innerOnOtherThreads, 0);
}

// A loop of little work in all stays on the calling thread, but over the same ranges a loop of much
// work is split into, so whatever runs inside computes each element the same way. Inside another loop
// or with one range, it is one call either way.
TEST(ComputePool, ALoopOfLittleWorkRunsItsRangesOnTheCallingThread) {
    ComputePool pool(4);
    struct Case {
        std::int64_t count, grain, work;
        std::size_t ranges;
    };
    // The two values sit on either side of the threshold, so a comparison that is off by one shows
    // up here.
    const std::int64_t little = ComputePool::kDispatchWork - 1, much = ComputePool::kDispatchWork;
    for (const Case &c : {Case{1000, 1, little, 4}, Case{1000, 300, much, 3}, Case{1000, 300, little, 3},
                          Case{1000, 2000, little, 1}, Case{0, 1, little, 0}}) {
        std::mutex mutex;
        std::vector<Range> ranges;
        std::set<std::thread::id> threads;
        pool.parallelForWork(c.count, c.grain, c.work, [&](std::int64_t begin, std::int64_t end) {
            std::lock_guard lock(mutex);
            ranges.emplace_back(begin, end);
            threads.insert(std::this_thread::get_id());
        });
        std::sort(ranges.begin(), ranges.end());
        EXPECT_EQ(ranges, rangesOf(pool, c.count, c.grain)) << c.count << " by " << c.grain << ", work " << c.work;
        ASSERT_EQ(ranges.size(), c.ranges);
        // An empty loop records no thread at all, so comparing it with the calling thread would
        // fail; larger work may run anywhere and is not checked.
        if (c.work < ComputePool::kDispatchWork && c.count > 0) {
            EXPECT_EQ(threads, std::set{std::this_thread::get_id()}) << c.count << " by " << c.grain;
        }
    }
    std::atomic<int> innerRanges{0};
    pool.parallelFor(4, 1, [&](std::int64_t, std::int64_t) {
        pool.parallelForWork(100, 1, little, [&](std::int64_t begin, std::int64_t end) {
            // A wrong range adds 100 instead of 1, so the total can be 4 only if all four inner
            // loops ran as one full call.
            innerRanges += begin == 0 && end == 100 ? 1 : 100;
        });
    });
    EXPECT_EQ(innerRanges, 4);
    EXPECT_THROW(pool.parallelForWork(8, 1, little,
                                      [](std::int64_t begin, std::int64_t) {
                                          // The first range passes and a later one throws, which
                                          // shows that an exception also reaches the caller when
                                          // the ranges run on its own thread.
                                          if (begin > 0)
                                              throw std::runtime_error("range failed");
                                      }),
                 std::runtime_error);
}

TEST(ComputePool, RethrowsARangesFailureAfterTheOthersFinish) {
    ComputePool pool(4);
    std::atomic<int> finished{0};
    EXPECT_THROW(pool.parallelFor(4, 1,
                                  [&](std::int64_t begin, std::int64_t) {
                                      if (begin == 0)
                                          throw std::runtime_error("range failed");
                                      // The range starting at 0 fails at once while the other
                                      // three are still asleep. A call that rethrew without
                                      // waiting would return with fewer than 3 finished, and leave
                                      // bodies using locals that are gone.
                                      std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                      ++finished;
                                  }),
                 std::runtime_error);
    EXPECT_EQ(finished, 3);
    // The pool goes on working after a failure.
    EXPECT_EQ(rangesOf(pool, 8, 1).size(), 4u);
}

TEST(ComputePool, ServesSeveralCallersAtOnce) {
    ComputePool pool(3);
    std::vector<std::int64_t> sums(6, 0);
    std::vector<std::thread> callers;
    for (std::size_t caller = 0; caller < sums.size(); ++caller)
        callers.emplace_back([&, caller] {
            for (int round = 0; round < 50; ++round) {
                std::atomic<std::int64_t> sum{0};
                pool.parallelFor(1000, 10, [&](std::int64_t begin, std::int64_t end) {
                    std::int64_t part = 0;
                    for (std::int64_t k = begin; k < end; ++k)
                        part += k;
                    sum += part;
                });
                // Each caller writes just its own element, and the joins below come before the
                // reads, so no lock is needed. One round adds 0 to 999, which is 499500, and fifty
                // rounds give 24975000.
                sums[caller] += sum;
            }
        });
    for (auto &caller : callers)
        caller.join();
    for (const auto sum : sums)
        EXPECT_EQ(sum, 50 * 999 * 1000 / 2);
}
