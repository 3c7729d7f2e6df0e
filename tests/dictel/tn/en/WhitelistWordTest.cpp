/*
 * Checks two readers of single written tokens through tables of input and expected words.
 * whitelist::parse turns fixed abbreviations, dotted initials and "No." before a number into
 * words. word::parse spells out tokens that mix letters with digits or symbols. Each has a second
 * table of texts it must leave alone, given as nullopt, so that ordinary words are not changed.
 */
#include "tn/en/Whitelist.hpp"
#include "tn/en/Word.hpp"

#include "ParseCases.hpp"

namespace dictel::tn::en {
namespace {

using testing::expect_parses;

// Initials are joined into one word whether or not blanks stand between them, and the last dot may
// be missing: "U.S" gives "US". The number after "No." is read as a quantity, so the comma in
// "1,200" only groups digits.
TEST(WhitelistParse, EntriesAndInitials) {
    expect_parses(whitelist::parse, {{"Dr.", "doctor"},
                                     {"Dr", "doctor"},
                                     {" Mrs ", "misses"},
                                     {"e.g.", "for example"},
                                     {"lbs.", "pounds"},
                                     {"ft.", "feet"},
                                     {"approx.", "approximately"},
                                     {"401(k)", "four oh one k"},
                                     {"tv", "TV"},
                                     {"ssn", "SSN"},
                                     {"U.S.", "US"},
                                     {"U.S.A.", "USA"},
                                     {"J. R. R.", "JRR"},
                                     {"U.S", "US"},
                                     {"No. 5", "number five"},
                                     {"No. 1,200", "number one thousand two hundred"}});
}

// Entries match by exact case: "Dr." is known and "dr." is not, "tv" is known and "TV" is not. The
// entry must also be the whole text, which rules out "Dr. X". Initials need at least two single
// capitals, each set off by a dot, so "A." and "U.SA." fail.
TEST(WhitelistParse, RejectsOtherTexts) {
    expect_parses(whitelist::parse, {{"dr.", std::nullopt},
                                     {"Prof", std::nullopt},
                                     {"mr.", std::nullopt},
                                     {"TV", std::nullopt},
                                     {"u.s.", std::nullopt},
                                     {"Dr. X", std::nullopt},
                                     // "No." is the word no but before a number ("Is it ready? No.").
                                     {"No.", std::nullopt},
                                     {"No. The", std::nullopt},
                                     // "in." is the word in at a sentence's end ("Please come in."); the
                                     // measure reader takes it after a number.
                                     {"in.", std::nullopt},
                                     {"A.", std::nullopt},
                                     {"U.SA.", std::nullopt},
                                     {"...", std::nullopt},
                                     {"hello", std::nullopt}});
    // The helper joins letters parted by blanks and gives nullopt for one letter, since there is
    // nothing to merge.
    EXPECT_EQ(whitelist::merge_initials("A B"), "AB");
    EXPECT_EQ(whitelist::merge_initials("A"), std::nullopt);
}

// Digits are spoken one by one, so "x204y" says "two zero four" and "50%" says "five zero
// percent". Letters keep their case, and each symbol becomes a word of its own even when several
// stand together. The ordinal sign U+00BA is read as a degree, just like U+00B0.
TEST(WordParse, TokensWithDigitsOrSymbols) {
    expect_parses(word::parse, {{"mp3", "mp three"},
                                {"B2b", "B two b"},
                                {"R&D", "R and D"},
                                {"a+b", "a plus b"},
                                {"#1", "hash one"},
                                {"\u00a9ab", "copyright ab"},
                                {"$", "dollar"},
                                {"5\u00b0", "five degree"},
                                {"5\u00ba", "five degree"},
                                {"x204y", "x two zero four y"},
                                {"a_b|c~d", "a underscore b vertical bar c tilde d"},
                                {"%^*=/@", "percent circumflex asterisk equal sign slash at"},
                                {"\u00a3\u00a5\u00a7\u00ae", "pound yen section registered trademark"},
                                {"\u20a9\u20ac\u2122", "won euro trademark"},
                                {"50%", "five zero percent"}});
}

// Letters alone and digits alone are refused, as is a token with a blank in it, the no-break space
// included. The last input starts with a byte that is not valid UTF-8; its literal is split
// because "\xff3a" would be taken as one long hex escape.
TEST(WordParse, RejectsOtherTexts) {
    expect_parses(word::parse, {{"", std::nullopt},
                                {"A4", std::nullopt},
                                {"3D", std::nullopt},
                                {"hello", std::nullopt},
                                {"42", std::nullopt},
                                {"e-mail", std::nullopt},
                                {"And/Or", std::nullopt},
                                {"and/or", std::nullopt},
                                {"mp3 player", std::nullopt},
                                {"mp3\u00a0x", std::nullopt},
                                {"it's", std::nullopt},
                                {"\u00e93", std::nullopt},
                                {"\xff"
                                 "3a",
                                 std::nullopt}});
}

} // namespace
} // namespace dictel::tn::en
