// Every cardinal from zero to one million, written plainly, read by the Hindi grammars and compared
// with ICU's Hindi spell-out words; the range is shared among four threads.
#include "dictel/grammars/hi/HindiSpellOut.hpp"

#include <gtest/gtest.h>

#include <future>

namespace dictel::test::hindi {
namespace {

constexpr int64_t kLast = 1'000'000;
constexpr int kThreads = 4;

TEST(HindiSpellOutFullRange, EveryCardinalUpToOneMillion) {
    std::vector<std::future<std::vector<std::string>>> parts;
    for (int part = 0; part < kThreads; ++part)
        parts.push_back(std::async(std::launch::async, [part] {
            std::vector<int64_t> values;
            for (int64_t value = part; value <= kLast; value += kThreads)
                values.push_back(value);
            return cardinal_differences(values, true);
        }));
    for (auto &part : parts)
        for (const std::string &difference : part.get())
            ADD_FAILURE() << difference;
}

} // namespace
} // namespace dictel::test::hindi
