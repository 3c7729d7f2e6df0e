// The bundled French grammars: the tokens the classifier writes, what it leaves as names, the
// verbalizer's acceptance of every serialization the normalizer offers, and the classifier's
// acceptance of any text.
#include "dictel/grammars/GrammarChecks.hpp"
#include "fst/Engine.hpp"
#include "fst/Grammars.hpp"
#include "fst/driver/Permute.hpp"
#include "fst/driver/TagParser.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace dictel::test {
namespace {
namespace french_grammars_test {

// Applies only the French classifier, so the tests compare its serialized tokens before any
// verbalizing. An empty result means the grammar produced nothing for the text.
std::optional<std::string> classify(const std::string &text) {
    return fst::engine::apply(fst::fr::CLASSIFY.get(), text);
}

// Both the plain space in "80 000" and the narrow no-break space U+202F group thousands. The
// ordinal ending decides the feature: "1re" is feminine, "101es" is plural and changes the word to
// "unièmes", and "81e" carries none. "2 1/2" has no numerator field, whereas "3/5" keeps "trois"
// and takes a plural denominator.
TEST(FrenchClassifier, WritesTheTokensOfTheExamples) {
    // The declared size must match the rows: surplus elements would be null pointer pairs, which
    // cannot be turned into strings.
    const std::array<std::pair<const char *, const char *>, 9> cases = {{
        {"21", R"(tokens { cardinal { integer: "vingt et un" } } )"},
        {"80 000", R"(tokens { cardinal { integer: "quatre vingt mille" } } )"},
        {"2\u202f000\u202f000", R"(tokens { cardinal { integer: "deux millions" } } )"},
        {"-3,14", R"(tokens { decimal { negative: "true" integer_part: "trois" fractional_part: "quatorze" } } )"},
        {"1re", R"(tokens { ordinal { integer: "première" morphosyntactic_features: "feminine" } } )"},
        {"81e", R"(tokens { ordinal { integer: "quatre vingt unième" } } )"},
        {"101es", R"(tokens { ordinal { integer: "cent unièmes" morphosyntactic_features: "plural" } } )"},
        {"2 1/2", R"(tokens { fraction { integer_part: "deux" denominator: "demi" } } )"},
        {"3/5", R"(tokens { fraction { numerator: "trois" denominator: "cinquièmes" } } )"},
    }};
    // Comparing optionals turns a rejected input into a reported mismatch, and the loop still
    // checks the remaining rows.
    for (const auto &[input, tagged] : cases)
        EXPECT_EQ(classify(input), std::optional<std::string>(tagged)) << input;
}

// A numeric month is written as its name, so 03 gives "mars", and a capitalized "Mars" is lowered
// to the same word. A date without a day simply omits that field.
TEST(FrenchClassifier, WritesTheRecordsOfDates) {
    const std::array<std::pair<const char *, const char *>, 3> cases = {{
        {"1er janvier 2024", R"(tokens { date { day: "premier" month: "janvier" year: "deux mille vingt quatre" )"
                             R"(preserve_order: true } } )"},
        {"21/03/1999", R"(tokens { date { day: "vingt et un" month: "mars" )"
                       R"(year: "mille neuf cent quatre vingt dix neuf" preserve_order: true } } )"},
        {"Mars 2024", R"(tokens { date { month: "mars" year: "deux mille vingt quatre" preserve_order: true } } )"},
    }};
    for (const auto &[input, tagged] : cases)
        EXPECT_EQ(classify(input), std::optional<std::string>(tagged)) << input;
}

// "12 34" shows where grouping stops: 34 has two digits, so the space separates two cardinals,
// unlike the one in "80 000". The other rows each stay one unchanged name token.
TEST(FrenchClassifier, LeavesWhatIsNoNumberOfItsClassesAsNames) {
    // A point is no French decimal mark; groups hold three digits; "1e" is no ordinal (the first is
    // "1er" or "1re"); versions and denominators of one are kept as written.
    const std::array<std::pair<const char *, const char *>, 6> cases = {{
        {"3.14", R"(tokens { name: "3.14" } )"},
        {"1.2.3", R"(tokens { name: "1.2.3" } )"},
        {"1e", R"(tokens { name: "1e" } )"},
        {"5/1", R"(tokens { name: "5/1" } )"},
        {"12 34", R"(tokens { cardinal { integer: "douze" } } tokens { cardinal { integer: "trente quatre" } } )"},
        {"A4", R"(tokens { name: "A4" } )"},
    }};
    for (const auto &[input, tagged] : cases)
        EXPECT_EQ(classify(input), std::optional<std::string>(tagged)) << input;
}

// Each text is classified first and the resulting record is what the verbalizer must accept, so
// the samples need to cover every combination of fields: signed and unsigned, with and without a
// whole part, dates lacking a day or a year.
TEST(FrenchVerbalizer, AcceptsEveryOrderOfEveryRecordTheClassifierWrites) {
    expect_every_order_verbalized(fst::fr::CLASSIFY, fst::fr::VERBALIZE,
                                  {"-21", "007", "1 000 000", "-3,5", "1 234,5", "1er", "1ères", "2e", "3èmes", "-3/4",
                                   "-2 1/2", "1 1/3", "\u00ab21\u00bb", "1er mai", "3 ao\u00fbt 2024", "mars 2024",
                                   "01.01.2000"});
}

// Pieces such as "000", "mai", "2024" and "31" are parts of longer forms, so a random text can
// hold incomplete groups and dates, which must still be classified.
TEST(FrenchGrammars, ClassifierAcceptsEveryText) {
    expect_random_texts_classified(fst::fr::CLASSIFY,
                                   {"\u00ab", "\u00bb", "1\u202f000", "J'ai", "ans", "1er", "1re", "2e", "3,14",
                                    "1 000", "21", "1", "2 1/2", "-0,5", "3/4", "\u00e0", "000", "mai", "Mars",
                                    "d\u00e9c.", "21/03/2024", "2024", "31"},
                                   73);
}

} // namespace french_grammars_test
} // namespace
} // namespace dictel::test
