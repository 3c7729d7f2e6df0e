#include "Sonvale/TTS/Corvane/CorvaneSymbols.hpp"

#include <gtest/gtest.h>

#include <set>

namespace sonvale {
namespace {
namespace corvane_symbols_test {

using Ids = std::vector<std::int32_t>;

TEST(CorvaneSymbols, TableHoldsEveryGroupAtItsIds) {
    const auto symbols = CorvaneSymbols::symbols();
    ASSERT_EQ(symbols.size(), 178u);
    EXPECT_EQ(symbols[0], U'_');
    EXPECT_EQ(symbols[1], U';');
    EXPECT_EQ(symbols[16], U' ');
    EXPECT_EQ(symbols[17], U'A');
    EXPECT_EQ(symbols[68], U'z');
    EXPECT_EQ(symbols[69], U'\u0251');
    EXPECT_EQ(symbols[123], U'\u0279');
    EXPECT_EQ(symbols[174], U'\'');
    EXPECT_EQ(symbols[176], U'\'');
    EXPECT_EQ(symbols[177], U'\u1D7B');
    // One allowed token per distinct scalar: the apostrophe counts once.
    EXPECT_EQ(std::set<char32_t>(symbols.begin(), symbols.end()).size(), 177u);
}

TEST(CorvaneSymbols, SequenceMapsScalarsAndDropsTheRest) {
    const struct {
        const char *text;
        Ids ids;
    } cases[] = {
        {"", {}},
        {"h\u0259", {50, 83}},
        {"a'b", {43, 176, 44}},    // the apostrophe's later id
        {"1a", {43}},              // digits dropped
        {"\u00E9\t\n", {}},        // a composed letter, tab and line end dropped
        {"e\u0329", {47, 175}},    // a combining mark is a symbol of its own
        {"A z", {17, 16, 68}},     // case kept, the space a symbol
        {"\xC0\x80\u02C8", {156}}, // invalid bytes dropped
        {"\u2014\u2026?\u00BF", {9, 10, 6, 8}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CorvaneSymbols::sequence(c.text), c.ids) << c.text;
}

TEST(CorvaneSymbols, IntersperseSurroundsEveryIdWithBlanks) {
    EXPECT_EQ(CorvaneSymbols::intersperse({}), Ids{0});
    EXPECT_EQ(CorvaneSymbols::intersperse(Ids{50, 83}), (Ids{0, 50, 0, 83, 0}));
    EXPECT_EQ(CorvaneSymbols::intersperse(Ids{7}), (Ids{0, 7, 0}));
}

} // namespace corvane_symbols_test
} // namespace
} // namespace sonvale
