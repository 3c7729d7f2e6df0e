// Nothing lost on random everyday texts of several sentences and lines, for each language the grammars
// speak and for the English rule engine, and numbers read alike wherever a long text is cut.
#include "dictel/grammars/NothingLost.hpp"

namespace dictel::test {
namespace {

// Each row pairs the pieces that random sentences are built from with the marks that may end them,
// and pieces.language is also the code handed to the speaker. A fixed seed per run makes a failing
// text come back on the next run.
struct LanguageSentences {
    SentencePieces pieces;
    std::vector<std::string> finals;
};

// No mark here may be the tail of another, because final_of returns the first one that fits the
// end of a text.
const std::vector<std::string> kSpacedFinals = {".", "!", "?", "\u2026"};
const std::vector<std::string> kUnspacedFinals = {"\u3002", "\uff01", "\uff1f"};

const std::vector<LanguageSentences> &languages() {
    // Every word in a row must be one that is spoken exactly as written. plain_words_in also
    // searches inside the amounts: "1 perro" holds "perro" and "21 pommes" holds "pomme", so those
    // must survive too, while "gatos" in "21 gatos" is not on the list and goes unchecked.
    static const std::vector<LanguageSentences> all = {
        {{"en",
          {"house", "yesterday", "apple", "We", "buy", "Jos\u00e9"},
          {"1", "21", "1 in 4", "in 1985", "1939-1945", "3.5", "$12.75", "-5 \u00b0C", "12%", "14:30", "May 3, 2024",
           "1/2", "007", "(555-123-4567)", "2,000,000", "7 14 21"},
          " "},
         kSpacedFinals},
        {{"de",
          {"Haus", "gestern", "Birne", "Wir", "kaufen", "Termin"},
          {"1", "21", "1999", "im Jahr 1999", "3,5", "12,75 \u20ac", "-5 \u00b0C", "12 %", "9 Uhr", "14:30",
           "3. Mai 2024", "1/2", "007", "030 1234567", "1 Birne", "2.000.000", "1.299,99 Euro"},
          " "},
         kSpacedFinals},
        {{"es",
          {"casa", "ayer", "perro", "Vamos", "comprar", "tiempo"},
          {"1", "21", "1 perro", "21 gatos", "3,5", "12,75 \u20ac", "-5 \u00b0C", "12 %", "9 a. m.", "14:30",
           "3 de mayo de 2024", "1/2", "007", "912 345 678", "1.\u00ba", "2.000.000", "25 000 personas"},
          " "},
         kSpacedFinals},
        {{"fr",
          {"maison", "hier", "pomme", "Nous", "acheter", "temps"},
          {"1", "21", "21 pommes", "3,5", "12,75 \u20ac", "-5 \u00b0C", "12 %", "14h30", "1er mai 2024", "1/2", "007",
           "2e", "2 000 000", "12 300 voitures"},
          " "},
         kSpacedFinals},
        {{"hi",
          {"\u0918\u0930", "\u0915\u0932", "\u0939\u092e", "\u0916\u0930\u0940\u0926\u093e", "\u0938\u092e\u092f"},
          {"1", "21", "1999", "3.5", "\u20b9250", "12%", "-5 \u00b0C", "14:30", "1/2", "007", "15/08/1947"},
          " "},
         {".", "!", "?", "\u0964"}},
        {{"zh",
          {"\u6211\u4eec", "\u4eca\u5929", "\u82f9\u679c", "\u4e70", "\u65f6\u95f4"},
          {"1", "21", "3.5", "\u00a512.50", "12%", "-5\u00b0C", "14:30", "2024\u5e743\u67085\u65e5", "13812345678",
           "3\u4e2a", "\u7b2c3"},
          ""},
         kUnspacedFinals},
        {{"ja",
          {"\u79c1", "\u4eca\u65e5", "\u308a\u3093\u3054", "\u8cb7\u3046", "\u6642\u9593"},
          {"1", "21", "3.5", "\u00a51,250", "12%", "-5\u5ea6", "14:30", "2024\u5e743\u67085\u65e5", "09012345678",
           "3\u500b", "\u7b2c3"},
          ""},
         kUnspacedFinals},
    };
    return all;
}

TEST(NothingLost, EveryLanguageKeepsWordsMarksLineBreaksAndFinalPunctuation) {
    unsigned seed = 1200;
    // The seeds run from 1201 for the first row to 1207 for the seventh, so a row added at the end
    // leaves the other languages' texts unchanged. A failed ASSERT in the helper leaves only the
    // helper, and the next language still runs.
    for (const LanguageSentences &language : languages())
        expect_nothing_lost(language.pieces, language.finals, ++seed);
}

// The English pieces and what only the rule engine is asked here: lists of numbers beside a telephone
// number, and a time whose point may also end its sentence.
SentencePieces rule_engine_pieces() {
    // This is a copy, so the amounts added below stay out of the shared table. It relies on
    // English being the first row.
    SentencePieces pieces = languages().front().pieces;
    for (const char *amount : {"Years 1990 2000 2010", "Rooms 101 102 103", "555 123 4567", "10 a.m.", "2000 B.C.",
                               "Henry VIII", "555-123-4567 7 14 21", "(555-123-4567) 1234"})
        pieces.amounts.push_back(amount);
    return pieces;
}

TEST(NothingLost, TheEnglishRuleEngineKeepsWordsMarksLineBreaksAndFinalPunctuation) {
    // spoken_by_rules ignores the language, which then serves only the failure trace.
    expect_nothing_lost(rule_engine_pieces(), kSpacedFinals, 1300, 300, spoken_by_rules);
}

TEST(NothingLost, NumbersAroundTheCutOfALongTextReadAsAnywhereElse) {
    // Offsets run from 1000 to 1031. At 1000 the text starts with "x ", two bytes, and 167 times
    // "house " brings the shape to byte 1004.
    expect_read_alike_around_the_cut(
        "en", "house", " ", {"$5 million", "+1 555 123 4567", "12 kg", "1 1/2 cups", "May 3, 2024", "3.5%"}, 1024);
    expect_read_alike_around_the_cut("de", "Haus", " ", {"12,75 \u20ac", "3. Mai 2024", "030 1234567"}, 1024);
    // Filler characters take three bytes each, so in a run of them byte 1024 falls inside a
    // character (341 * 3 = 1023), with no blank near it.
    expect_read_alike_around_the_cut("zh", "\u6211\u4eec", "",
                                     {"13812345678", "2024\u5e743\u67085\u65e5", "\u00a51,250"}, 1024);
    expect_read_alike_around_the_cut("ja", "\u308a\u3093\u3054", "", {"09012345678", "\u00a51,250"}, 1024);
}

TEST(NothingLost, AVeryLongRunOfDigitsKeepsTheBlanksBetweenItsWords) {
    std::string digits;
    while (digits.size() < 50000)
        digits += "74";
    const std::string out = spoken(digits, "en");
    // Sevens and fours alternate, so digits read one by one can only run together in these two
    // ways.
    EXPECT_EQ(out.find("sevenfour"), std::string::npos);
    EXPECT_EQ(out.find("fourseven"), std::string::npos);
    EXPECT_EQ(out.find_first_of("0123456789"), std::string::npos);
}

} // namespace
} // namespace dictel::test
