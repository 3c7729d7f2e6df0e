/*
 * Pins the symbol table of the text cleaner and the way text is turned into ids. The first 69 ids
 * are sampled at the edges of their groups, while the IPA symbols behind them are checked one by
 * one against a list whose order defines their ids. Inserting or moving a symbol would shift the
 * ids after it, and these checks would fail.
 */
#include "Sonvale/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "platform/text/Unicode.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {
namespace styletts2_text_cleaner_test {

using Ids = std::vector<std::int32_t>;

// The IPA symbols of ids 69 to 176 by code point; the apostrophe with its combining line is one symbol.
const std::u32string kIpaIds[] = {
    U"\u0251", U"\u0250", U"\u0252", U"\u00E6", U"\u0253", U"\u0299",  U"\u03B2", U"\u0254", U"\u0255", U"\u00E7",
    U"\u0257", U"\u0256", U"\u00F0", U"\u02A4", U"\u0259", U"\u0258",  U"\u025A", U"\u025B", U"\u025C", U"\u025D",
    U"\u025E", U"\u025F", U"\u0284", U"\u0261", U"\u0260", U"\u0262",  U"\u029B", U"\u0266", U"\u0267", U"\u0127",
    U"\u0265", U"\u029C", U"\u0268", U"\u026A", U"\u029D", U"\u026D",  U"\u026C", U"\u026B", U"\u026E", U"\u029F",
    U"\u0271", U"\u026F", U"\u0270", U"\u014B", U"\u0273", U"\u0272",  U"\u0274", U"\u00F8", U"\u0275", U"\u0278",
    U"\u03B8", U"\u0153", U"\u0276", U"\u0298", U"\u0279", U"\u027A",  U"\u027E", U"\u027B", U"\u0280", U"\u0281",
    U"\u027D", U"\u0282", U"\u0283", U"\u0288", U"\u02A7", U"\u0289",  U"\u028A", U"\u028B", U"\u2C71", U"\u028C",
    U"\u0263", U"\u0264", U"\u028D", U"\u03C7", U"\u028E", U"\u028F",  U"\u0291", U"\u0290", U"\u0292", U"\u0294",
    U"\u02A1", U"\u0295", U"\u02A2", U"\u01C0", U"\u01C1", U"\u01C2",  U"\u01C3", U"\u02C8", U"\u02CC", U"\u02D0",
    U"\u02D1", U"\u02BC", U"\u02B4", U"\u02B0", U"\u02B1", U"\u02B2",  U"\u02B7", U"\u02E0", U"\u02E4", U"\u02DE",
    U"\u2193", U"\u2191", U"\u2192", U"\u2197", U"\u2198", U"'\u0329", U"'",      U"\u1D7B"};

TEST(StyleTTS2TextCleaner, SymbolTableHoldsTheModelIdsInOrder) {
    EXPECT_EQ(StyleTTS2TextCleaner::vocabularySize(), 177u);
    // The map has as many entries as the vocabulary, so no symbol is lost to a duplicate key: 69
    // sampled below plus 108 IPA symbols make 177.
    const auto &ids = StyleTTS2TextCleaner::dictionary();
    EXPECT_EQ(ids.size(), 177u);
    struct Case {
        const char *symbol;
        std::int32_t id;
    };
    // The letters run without gaps: A to Z take 17 to 42 and a to z take 43 to 68, 26 each.
    for (const auto &[symbol, id] : {Case{"$", 0},
                                     {";", 1},
                                     {"\u00A1", 7},
                                     {"\u2014", 9},
                                     {"\"", 11},
                                     {"\u201D", 15},
                                     {" ", 16},
                                     {"A", 17},
                                     {"Z", 42},
                                     {"a", 43},
                                     {"z", 68}})
        EXPECT_EQ(ids.at(symbol), id) << symbol;
    for (std::size_t i = 0; i < std::size(kIpaIds); ++i) {
        const std::string symbol = platform::text::utf8FromScalars(kIpaIds[i]);
        // Stops the test on a missing symbol, since the lookup below would throw.
        ASSERT_TRUE(ids.contains(symbol)) << i;
        // Entry 0 has id 69, and the last one, entry 107, has id 176.
        EXPECT_EQ(ids.at(symbol), static_cast<std::int32_t>(69 + i)) << symbol;
    }
}

TEST(StyleTTS2TextCleaner, EncodesByCharacterAndDropsTheUnknown) {
    struct Case {
        const char *text;
        bool pad;
        Ids ids;
    };
    // With pad set, a 0 goes in front, even for empty text. Unknown characters vanish without a
    // placeholder, so "a1b" encodes like "ab". Lookup is by whole character with its combining
    // marks: the apostrophe with its line is the single id 174, not 175 and a leftover.
    const Case cases[] = {
        {"ab", true, {0, 43, 44}},
        {"a1b", false, {43, 44}},
        {"'\u0329", false, {174}},
        {"'", false, {175}},
        {"c\u0327", false, {78}}, // "ç" written decomposed
        {"\u00E7", false, {78}},
        {"e\u0301", false, {}}, // "é" is no symbol, and neither is its base letter once combined
        {"", true, {0}},
        {"h\u0259\u02C8lo\u028A!", false, {50, 83, 156, 54, 57, 135, 5}},
        {"\u4E2D \u263A.", false, {16, 4}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StyleTTS2TextCleaner::encode(c.text, c.pad), c.ids) << c.text;
}

} // namespace styletts2_text_cleaner_test
} // namespace
} // namespace sonvale
