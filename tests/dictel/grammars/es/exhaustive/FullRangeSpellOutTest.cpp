// Every value from zero to one million, spoken alone, equals ICU's masculine spell-out in its
// standalone form. The values are shared among four threads, each with its own formatter.
#include "dictel/grammars/es/SpanishSpellOut.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dictel::test {
namespace {

constexpr int64_t kLast = 1'000'000;
constexpr int kThreads = 4;
constexpr std::size_t kReported = 20;

TEST(SpanishSpellOutFullRange, EveryValueUpToOneMillionAlone) {
    std::atomic<int64_t> next{0};
    std::atomic<int64_t> mismatches{0};
    std::atomic<bool> formatter_failed{false};
    std::mutex report_lock;
    std::vector<std::string> reported;
    auto check = [&] {
        const SpellOut masculine("es", "%spellout-cardinal-masculine");
        if (!masculine.ready()) {
            formatter_failed = true;
            return;
        }
        for (int64_t value; (value = next.fetch_add(1)) <= kLast;) {
            const std::string expected = standalone(masculine.words(value));
            const std::string actual = spoken_spanish(std::to_string(value));
            if (actual == expected)
                continue;
            ++mismatches;
            const std::lock_guard lock(report_lock);
            if (reported.size() < kReported)
                reported.push_back(std::to_string(value) + ": " + actual + " != " + expected);
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < kThreads; ++i)
        workers.emplace_back(check);
    for (auto &worker : workers)
        worker.join();
    ASSERT_FALSE(formatter_failed);
    for (const auto &line : reported)
        ADD_FAILURE() << line;
    EXPECT_EQ(mismatches, 0);
}

} // namespace
} // namespace dictel::test
