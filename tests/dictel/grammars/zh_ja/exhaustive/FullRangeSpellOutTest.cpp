// Every cardinal from 0 to 1,000,000 through the Mandarin and Japanese normalizers, against ICU's
// spell-out after the replacements of the grammars' conventions. The values are split over four
// threads; the normalizer may be called from any number at once.
#include "dictel/grammars/zh_ja/SpellOutReference.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dictel::test {
namespace {

constexpr int64_t kLast = 1'000'000;
constexpr int kThreads = 4;

struct Mismatch {
    int64_t value;
    std::string actual, expected;
};

// Each thread has its own ICU formatter, which is not to be shared.
std::vector<Mismatch> mismatches(const char *language, const std::function<std::string(const SpellOut &, int64_t)> &words) {
    std::vector<Mismatch> found;
    std::mutex found_lock;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const SpellOut icu(language, "%spellout-cardinal");
            for (int64_t value = t; value <= kLast; value += kThreads) {
                const std::string expected = icu.ready() ? words(icu, value) : "(no ICU rules)";
                const std::string actual = spoken(std::to_string(value), language);
                if (actual != expected) {
                    const std::lock_guard<std::mutex> hold(found_lock);
                    found.push_back({value, actual, expected});
                }
            }
        });
    for (auto &thread : threads)
        thread.join();
    return found;
}

void report(const std::vector<Mismatch> &found) {
    for (std::size_t i = 0; i < found.size() && i < 10; ++i)
        ADD_FAILURE() << found[i].value << ": " << found[i].actual << " != " << found[i].expected;
    EXPECT_EQ(found.size(), 0u);
}

TEST(FullRangeSpellOut, MandarinCardinalsUpToOneMillion) {
    report(mismatches("zh", mandarin_cardinal));
}

TEST(FullRangeSpellOut, JapaneseCardinalsUpToOneMillion) {
    report(mismatches("ja", japanese_cardinal));
}

} // namespace
} // namespace dictel::test
