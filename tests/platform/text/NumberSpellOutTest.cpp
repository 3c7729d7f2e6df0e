/*
 * Compares the English words given for chosen integers with fixed strings, then has eight threads
 * spell the same 200 numbers at once. The threads are measured against a list made beforehand on
 * the main thread, so a wrong answer under concurrency shows up as a count.
 */
#include "platform/text/NumberSpellOut.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

using sonvale::platform::text::englishSpelledOut;

TEST(NumberSpellOut, EnglishCardinalWords) {
    const std::pair<std::int64_t, const char *> cases[] = {
        {0, "zero"},
        {7, "seven"},
        {-7, "minus seven"},
        {13, "thirteen"},
        {21, "twenty-one"},
        {105, "one hundred five"},
        {1234, "one thousand two hundred thirty-four"},
        {2'000'000'019, "two billion nineteen"},
    };
    for (const auto &[value, words] : cases)
        EXPECT_EQ(englishSpelledOut(value), words) << value;
    // Past the last scale word of the rules the formatter writes digits; it still answers at both ends.
    EXPECT_EQ(englishSpelledOut(2'000'000'000'000'000), "two quadrillion");
    EXPECT_TRUE(englishSpelledOut(INT64_MAX).has_value());
    EXPECT_TRUE(englishSpelledOut(INT64_MIN).has_value());
}

TEST(NumberSpellOut, ThreadsGetTheSameWords) {
    std::vector<std::optional<std::string>> expected;
    for (int n = 0; n < 200; ++n)
        expected.push_back(englishSpelledOut(1000 + 7 * n));
    std::vector<std::thread> threads;
    // Each thread adds only to its own element, so the counters need no lock. The joins come
    // before the comparison, which makes the finished counts visible to it.
    std::vector<int> wrong(8, 0);
    // The index t is captured by value because the loop goes on changing it while earlier threads
    // run.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; n < 200; ++n)
                wrong[t] += englishSpelledOut(1000 + 7 * n) != expected[static_cast<std::size_t>(n)];
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}
