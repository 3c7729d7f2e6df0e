// The word tables are built on first use; many threads making that first use at once must each see
// them whole (run under the thread sanitizer too). Each test runs in a process of its own.
#include "tn/en/Address.hpp"
#include "tn/en/Cardinal.hpp"
#include "tn/en/Electronic.hpp"
#include "tn/en/Fraction.hpp"
#include "tn/en/Measure.hpp"
#include "tn/en/Ordinal.hpp"
#include "tn/en/Roman.hpp"
#include "tn/en/Whitelist.hpp"
#include "tn/en/Word.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace dictel::tn::en {
namespace {

TEST(ConcurrentFirstUse, TablesAreBuiltOnceForAllThreads) {
    constexpr int thread_count = 8;
    std::atomic<int> waiting{thread_count};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < thread_count; ++i) {
        threads.emplace_back([&] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0)
                std::this_thread::yield();
            const bool right = whitelist::parse("Dr.") == "doctor" && ordinal::parse("21st") == "twenty first" &&
                               fraction::parse("1/5") == "one fifth" &&
                               roman::parse("Henry XII") == "Henry the twelfth" && word::parse("R&D") == "R and D" &&
                               cardinal::parse("1,000") == "one thousand" &&
                               measure::parse("5 km") == "five kilometers" &&
                               address::parse("5 W Main St, Dover, DE 19901") ==
                                   "five West Main Street, Dover, Delaware one nine nine zero one" &&
                               electronic::parse("nvidiadrive@example.de") == "NVIDIA drive at example dot DE";
            if (!right)
                wrong.fetch_add(1);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace dictel::tn::en
