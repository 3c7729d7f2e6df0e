// The bundled English grammars: the tokens the classifier writes, the verbalizer's acceptance of
// every serialization the normalizer offers, the classifier's acceptance of any text, and the
// tables shared with the rule-based English engine.
#include "dictel/dictel.h"
#include "dictel/grammars/GrammarChecks.hpp"
#include "dictel/grammars/NothingLost.hpp"
#include "dictel/grammars/TableRows.hpp"
#include "fst/Engine.hpp"
#include "fst/Grammars.hpp"
#include "fst/driver/Permute.hpp"
#include "fst/driver/TagParser.hpp"
#include "tn/en/Date.hpp"
#include "tn/en/Decimal.hpp"
#include "tn/en/Electronic.hpp"
#include "tn/en/Measure.hpp"
#include "tn/en/Money.hpp"
#include "tn/en/NumberWords.hpp"
#include "tn/en/Ordinal.hpp"
#include "tn/en/Roman.hpp"
#include "tn/en/Time.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace dictel::test {
namespace {
namespace english_grammars_test {

// Runs only the classifier grammar and returns its tagged text, or no value when the grammar
// accepts no reading of the text. Tests therefore compare with a filled optional, or ask only
// whether a value is there.
std::optional<std::string> classify(const std::string &text) {
    return fst::engine::apply(fst::en::CLASSIFY.get(), text);
}

// Reads a table from the grammars' data directory afresh on each call. Rows come back as plain
// columns, so each test below fixes what the columns of its table mean.
std::vector<std::vector<std::string>> table(const char *name) {
    return tab_separated_rows(std::string(DICTEL_GRAMMAR_DATA) + "/" + name);
}

// Turns "twenty-three" into "twenty three" in its own copy. Only the tables' words pass through
// it; the rule engine's words are compared as they come, so they must hold no hyphens.
std::string without_hyphens(std::string words) {
    for (char &c : words)
        if (c == '-')
            c = ' ';
    return words;
}

TEST(EnglishClassifier, WritesTheTokensOfTheExamples) {
    // The tagged text must match to the character, down to the space after each closing brace. The
    // point in "apples." stays inside the name, while the comma after "$3.50" becomes a token of
    // its own.
    const std::array<std::pair<const char *, const char *>, 6> cases = {{
        {"123", R"(tokens { cardinal { integer: "one hundred and twenty three" } } )"},
        {"hello", R"(tokens { name: "hello" } )"},
        {"I have 2 apples.", R"(tokens { name: "I" } tokens { name: "have" } )"
                             R"(tokens { cardinal { integer: "two" } } tokens { name: "apples." } )"},
        {"-12", R"(tokens { cardinal { negative: "true" integer: "twelve" } } )"},
        {"$3.50,", R"(tokens { money { integer_part: "three" currency_maj: "dollars" fractional_part: "fifty" )"
                   R"(currency_min: "cents" preserve_order: true } } tokens { name: "," } )"},
        {"1 1/2", R"(tokens { fraction { integer_part: "one" numerator: "a" denominator: "half" } } )"},
    }};
    for (const auto &[input, tagged] : cases)
        EXPECT_EQ(classify(input), std::optional<std::string>(tagged)) << input;
}

TEST(EnglishVerbalizer, AcceptsEveryOrderOfEveryRecordTheClassifierWrites) {
    // The list spreads over dates, times, measures, telephone numbers, addresses, ordinals,
    // decimals, fractions and money. The last two inputs hold the double quote that also delimits
    // field values in the tagged text, so they test that a value containing it can still be read
    // back.
    expect_every_order_verbalized(fst::en::CLASSIFY, fst::en::VERBALIZE,
                                  {"1990s",
                                   "March 3, 2024",
                                   "3 March",
                                   "1Q2020",
                                   "12:05 a.m. EST",
                                   "15:05:09",
                                   "3:00",
                                   "-2.5 GB",
                                   "5 million km",
                                   "60 mi/hr",
                                   "10x20 m2",
                                   "+1 555 123 4567",
                                   "1-800-CALL-NOW",
                                   "info@example.com",
                                   "https://a.com",
                                   "-12",
                                   "21st",
                                   "22th",
                                   "-3.14 million",
                                   "-.5",
                                   "2 M",
                                   "-3 5/8th",
                                   "1/1",
                                   "$3.50",
                                   "$0.05",
                                   "US$1",
                                   "\u00a32.505",
                                   "$1.5M/yr",
                                   "$7 billion",
                                   "\u20ac0.00",
                                   "a\"b",
                                   "\"quoted\""});
}

TEST(EnglishGrammars, ClassifierAndPostProcessorAcceptEveryText) {
    // The fixed seed starts each run from the same random sequence, so a rejected text can be met
    // again.
    std::mt19937 random(68);
    for (int i = 0; i < 10000; ++i) {
        const std::string text = random_text(random, common_text_pieces());
        // Text without a visible character is not asked of the classifier, as it may have no token
        // to write.
        if (has_visible_character(text)) {
            EXPECT_TRUE(classify(text)) << "rejected: " << text;
        }
        // The post-processor sees every tenth text, at most 1000 of the 10000. Blank text is
        // included here and only the empty string is left out.
        if (i % 10 == 0 && !text.empty()) {
            EXPECT_TRUE(fst::engine::apply(fst::en::POST.get(), text)) << "post-processor rejected: " << text;
        }
    }
}

TEST(EnglishTables, NumberWordsAreTheRuleEnginesWords) {
    const auto cardinal = table("spellout-cardinal.tsv");
    const auto verbose = table("spellout-cardinal-verbose.tsv");
    const auto ordinal = table("spellout-ordinal.tsv");
    // The row index doubles as the number, so row 0 must be zero and each table needs at least
    // 1000 rows in counting order.
    for (int n = 0; n < 1000; ++n) {
        // A fatal check: a missing or doubled row shifts all rows after it, and going on would
        // report a mismatch for nearly every later number.
        ASSERT_EQ(cardinal[n][0], std::to_string(n));
        EXPECT_EQ(without_hyphens(cardinal[n][1]), tn::en::number_to_words(n));
        EXPECT_EQ(without_hyphens(verbose[n][1]), tn::en::number_to_words_and(n));
        EXPECT_EQ(without_hyphens(ordinal[n][1]), tn::en::ordinal::number_to_ordinal_words(n));
    }
    int64_t value = 1;
    for (const auto &row : table("number_scales.tsv")) {
        // The value is multiplied before it is used, so the rows must start at a thousand and rise
        // by a factor of 1000 without gaps. The sixth row reaches 10^18, the last such power that
        // fits in int64_t; a seventh would overflow.
        value *= 1000;
        EXPECT_EQ(tn::en::number_to_words(value), "one " + row[1]);
        // The ordinal is built from the scale's own word, so "one thousand" must become "one
        // thousandth".
        EXPECT_EQ(tn::en::ordinal::number_to_ordinal_words(value), "one " + row[1] + "th");
    }
}

TEST(EnglishTables, MoneyTablesAreTheRuleEnginesTables) {
    for (const auto &row : table("currencies.tsv")) {
        // Columns are the written currency, then the major unit in singular and plural, then the
        // minor unit in singular and plural. The check is fatal because the lines below index all
        // five.
        ASSERT_EQ(row.size(), 5u);
        EXPECT_EQ(tn::en::money::parse(row[0] + "1"), "one " + row[1]);
        EXPECT_EQ(tn::en::money::parse(row[0] + "2"), "two " + row[2]);
        // An amount below one major unit is read by its minor unit alone, with no "zero" part
        // before it. 0.01 takes the singular and 0.02 the plural.
        EXPECT_EQ(tn::en::money::parse(row[0] + "0.01"), "one " + row[3]);
        EXPECT_EQ(tn::en::money::parse(row[0] + "0.02"), "two " + row[4]);
    }
    for (const auto &row : table("money_scales.tsv"))
        EXPECT_EQ(tn::en::money::parse("$2" + row[0]), "two " + row[1] + " dollars");
    for (const auto &row : table("rate_units.tsv"))
        EXPECT_EQ(tn::en::money::parse("$2/" + row[0]), "two dollars per " + row[1]);
    for (const auto &row : table("decimal_scales.tsv")) {
        EXPECT_EQ(tn::en::decimal::parse("2 " + row[0]), "two " + row[0]);
        // One letter more and the word is no scale. The parser must then refuse the whole text
        // rather than read the number and leave the rest.
        EXPECT_EQ(tn::en::decimal::parse("2 " + row[0] + "x"), std::nullopt) << "not a scale: " << row[0] << "x";
    }
}

std::string upper(std::string text) {
    // Works byte by byte. The cast to unsigned char is needed because std::toupper is undefined
    // for negative values other than EOF, which a plain char can hold for non-ASCII text.
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(EnglishTables, CalendarTablesAreTheRuleEnginesTables) {
    const auto months = table("months.tsv");
    // The exact count matters because the loop below checks nothing when the table comes back
    // empty, and a lost row would go unnoticed.
    EXPECT_EQ(months.size(), 25u);
    for (const auto &row : months) {
        EXPECT_EQ(tn::en::date::parse_month(row[0]), row[1]) << row[0];
        // The same row must also match in capitals with a point: a row "march" is tried as
        // "MARCH." and has to give the same month name.
        EXPECT_EQ(tn::en::date::parse_month(upper(row[0]) + "."), row[1]) << row[0];
    }
    EXPECT_EQ(tn::en::date::parse_month("sept"), "september");
    const auto zones = table("time_zones.tsv");
    EXPECT_EQ(zones.size(), 12u);
    for (const auto &row : zones)
        EXPECT_EQ(tn::en::time::parse("5 pm " + row[0]), "five PM " + row[1]) << row[0];
}

TEST(EnglishTables, UnitTablesAreTheRuleEnginesTables) {
    const auto units = table("measure_units.tsv");
    // Changing the table means changing this count too; it keeps a shortened table from passing
    // with fewer checks.
    EXPECT_EQ(units.size(), 58u);
    for (const auto &row : units) {
        ASSERT_EQ(row.size(), 3u);
        const std::string gap = row[0] == "in" ? "" : " "; // "1 in 4" is no measure, "12in" is
        // The number picks the form: 1 must take the singular in the second column, and 2 the
        // plural in the third.
        EXPECT_EQ(tn::en::measure::parse("1" + gap + row[0]), "one " + row[1]) << row[0];
        EXPECT_EQ(tn::en::measure::parse("2" + gap + row[0]), "two " + row[2]) << row[0];
    }
    for (const auto &row : table("dimension_units.tsv"))
        EXPECT_EQ(tn::en::measure::parse_dimension("2x3 " + row[0]), "two by three " + row[1]) << row[0];
}

TEST(EnglishTables, AddressTablesAreTheRuleEnginesTables) {
    namespace electronic = tn::en::electronic;
    // Collected here because the "known" words further down are expected in capitals only when
    // they are also brands.
    std::vector<std::string> brands;
    for (const auto &row : table("brands.tsv")) {
        brands.push_back(row[0]);
        // The first flag decides for a brand: with it the word comes back in capitals, without it
        // unchanged.
        EXPECT_EQ(electronic::case_word(row[0], true, false), upper(row[0]));
        EXPECT_EQ(electronic::case_word(row[0], false, false), row[0]);
    }
    const auto is_brand = [&](const std::string &word) {
        return std::find(brands.begin(), brands.end(), word) != brands.end();
    };
    // Each row gives a word and its kind, and the kind selects which flags and which expected
    // casing are tried.
    for (const auto &row : table("electronic_words.tsv")) {
        const std::string &word = row[0];
        const std::string &kind = row[1];
        if (kind == "protocol") {
            // A protocol is put in capitals even with both flags off, unlike a brand.
            EXPECT_EQ(electronic::case_word(word, false, false), upper(word)) << word;
        } else if (kind == "gtld") {
            // These flags turn the unlisted "zz" into "ZZ" below, so a word left as it stands
            // shows that the table was consulted.
            EXPECT_EQ(electronic::case_word(word, true, true), word) << word;
        } else if (kind == "cctld") {
            // Here the second flag alone makes the difference: capitals with it, unchanged without
            // it.
            EXPECT_EQ(electronic::case_word(word, false, true), upper(word)) << word;
            EXPECT_EQ(electronic::case_word(word, false, false), word) << word;
        } else if (kind == "extension") {
            // Extensions are checked through the text after a point, so a row "pdf" would turn
            // "a.pdf" into "a dot PDF".
            EXPECT_EQ(electronic::render_remainder("a." + word, false), "a dot " + upper(word)) << word;
        } else if (kind == "known") {
            const std::string spoken = is_brand(word) ? upper(word) : word;
            // A known word must be split from the letters that follow it. The unlisted "zzhelp"
            // below stays in one piece under the same flags.
            EXPECT_EQ(electronic::case_word(word + "help", true, false), spoken + " help") << word;
        } else {
            // A kind added to the table without a branch here fails instead of passing unchecked.
            ADD_FAILURE() << "unknown kind " << kind;
        }
    }
    // Words outside the tables keep the general rules.
    EXPECT_EQ(electronic::case_word("zz", true, true), "ZZ");
    EXPECT_EQ(electronic::case_word("zzhelp", true, false), "zzhelp");
    for (const auto &row : table("protocols.tsv"))
        EXPECT_EQ(electronic::parse(row[0] + "//a.b"), row[1] + " colon slash slash a dot b") << row[0];
}

std::string grammar_normalize(const std::string &text) {
    // Goes through the public C interface, so it covers the whole path from text to speech and not
    // the classifier alone. The returned string is copied before it is freed, and null becomes an
    // empty string because std::string cannot be built from a null pointer.
    char *spoken = nemo_tn_fst(text.c_str(), "en");
    std::string out = spoken ? spoken : "";
    nemo_free_string(spoken);
    return out;
}

TEST(EnglishTables, RulersAreTheRuleEnginesRulers) {
    const auto rulers = table("rulers.tsv");
    // Keeps the loop below from passing over an empty or shortened table.
    EXPECT_EQ(rulers.size(), 48u);
    // A ruler's numeral ranks in both engines; after any other name it counts.
    EXPECT_EQ(tn::en::roman::parse("Apollo XIII"), "Apollo thirteen");
    EXPECT_EQ(grammar_normalize("Apollo XIII"), "Apollo thirteen");
    for (const auto &row : rulers) {
        EXPECT_EQ(tn::en::roman::parse(row[0] + " VIII"), row[0] + " the eighth");
        EXPECT_EQ(grammar_normalize(row[0] + " VIII"), row[0] + " the eighth");
    }
}

// The point of "ft." and "in." goes with them where the sentence goes on in small letters, and stays the
// sentence's before a capital or at the end.
TEST(EnglishGrammars, APointAfterFeetAndInchesGoesWithThemWhereTheSentenceGoesOn) {
    // In "5 ft. 4 in." the first point goes because a digit follows, while the last one stays to
    // end the sentence.
    for (const auto &[written, said] : std::vector<std::pair<std::string, std::string>>{
             {"He is 5 ft. 4 in. tall.", "He is five feet four inches tall."},
             {"He is 6 ft 2 in. tall", "He is six feet two inches tall"},
             {"He is 5 ft. 4 in.", "He is five feet four inches."},
             {"He is 6 ft. She is 5 ft.", "He is six feet. She is five feet."}})
        EXPECT_EQ(grammar_normalize(written), said) << written;
    // A word after the point that has a reading of its own keeps it.
    EXPECT_NE(grammar_normalize("He is 6 ft 2 in. approx.").find("approximately"), std::string::npos);
}

// An apostrophe before a whole year is a quote mark and stays; before two digits it stands for the
// century left out.
TEST(EnglishGrammars, AnApostropheBeforeAWholeYearStays) {
    // The opening mark stays even without a closing one, and "'2010 s" with a space reads like the
    // joined form. Only "'90s" loses its apostrophe.
    for (const auto &[written, said] : std::vector<std::pair<std::string, std::string>>{
             {"'1990s'", "'nineteen nineties'"},
             {"The '1990s' were loud.", "The 'nineteen nineties' were loud."},
             {"'1990s", "'nineteen nineties"},
             {"'2010 s", "'twenty tens"},
             {"the '90s", "the nineties"}}) {
        EXPECT_EQ(grammar_normalize(written), said) << written;
        // The rule-based engine is held to the same words, so a change to this reading has to be
        // made in both engines.
        EXPECT_EQ(grammar_normalize(written), spoken_by_rules(written, "en")) << written;
    }
}

// The synthesis front end skips its own rewrites for a whole text the grammars change, so every
// numeric form those rewrites speak must come back changed.
TEST(EnglishGrammars, ChangeEveryNumericFormTheFrontEndWouldRewrite) {
    for (const char *text :
         {"3:30 pm", "12:05 a.m.",
          "9:00AM",  "11:45 P.M.",
          "1980s",   "'90s",
          "1900s",   "2000s",
          "3.14",    "0.5",
          "21st",    "3rd",
          "007",     "0800",
          "1984",    "2024",
          "42",      "0",
          "1,000",   "Meet at 3:30 pm in the 1980s room, 21st floor, code 007, since 1984, 42 seats."}) {
        // Only a difference is asked for, not particular words: "42" coming back as "42" is the
        // failure looked for.
        EXPECT_NE(grammar_normalize(text), text) << text;
    }
}

} // namespace english_grammars_test
} // namespace
} // namespace dictel::test
