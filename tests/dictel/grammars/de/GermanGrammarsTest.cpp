// The bundled German grammars: the tokens the classifier writes (agreement of "1" with its noun and of
// an ordinal with the word before it among them), what it leaves as names, the verbalizer's acceptance
// of every serialization the normalizer offers, and the classifier's acceptance of any text.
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
namespace german_grammars_test {

std::optional<std::string> classify(const std::string &text) {
    return fst::engine::apply(fst::de::CLASSIFY.get(), text);
}

TEST(GermanClassifier, WritesTheTokensOfTheExamples) {
    const std::array<std::pair<const char *, const char *>, 8> cases = {{
        {"1", R"(tokens { cardinal { integer: "eins" } } )"},
        {"1 Stunde.", R"(tokens { cardinal { integer: "eine" morphosyntactic_features: "feminine" } } )"
                      R"(tokens { name: "Stunde." } )"},
        {"21.000", R"(tokens { cardinal { integer: "einundzwanzigtausend" } } )"},
        {"-3,14", R"(tokens { decimal { negative: "true" integer_part: "drei" fractional_part: "eins vier" } } )"},
        {"3. Mai", R"(tokens { ordinal { integer: "dritte" } } tokens { name: "Mai" } )"},
        {"am 3. Mai",
         R"(tokens { name: "am" } tokens { ordinal { integer: "dritten" morphosyntactic_features: "n" } } )"
         R"(tokens { name: "Mai" } )"},
        {"2 1/2", R"(tokens { fraction { integer_part: "zwei" denominator: "einhalb" } } )"},
        {"3/4", R"(tokens { fraction { numerator: "drei" denominator: "Viertel" } } )"},
    }};
    for (const auto &[input, tagged] : cases)
        EXPECT_EQ(classify(input), std::optional<std::string>(tagged)) << input;
}

TEST(GermanClassifier, LeavesWhatIsNoNumberOfItsClassesAsNames) {
    // A number with a full stop ends a sentence rather than being an ordinal; a point is no German
    // decimal mark; versions, codes with letters and denominators of one are kept as written.
    const std::array<std::pair<const char *, const char *>, 6> cases = {{
        {"3.", R"(tokens { cardinal { integer: "drei" } } tokens { name: "." } )"},
        {"3.14", R"(tokens { name: "3.14" } )"},
        {"1.2.3", R"(tokens { name: "1.2.3" } )"},
        {"1.0000", R"(tokens { name: "1.0000" } )"},
        {"A4", R"(tokens { name: "A4" } )"},
        {"5/1", R"(tokens { name: "5/1" } )"},
    }};
    for (const auto &[input, tagged] : cases)
        EXPECT_EQ(classify(input), std::optional<std::string>(tagged)) << input;
}

TEST(GermanVerbalizer, AcceptsEveryOrderOfEveryRecordTheClassifierWrites) {
    expect_every_order_verbalized(fst::de::CLASSIFY, fst::de::VERBALIZE,
                                  {"-21", "1 Jahr", "1 Woche", "007", "1.000.000", "-3,5", "1.234,5", "3. Mai",
                                   "zum 2. Mal", "-3/4", "-2 1/2", "1 1/3", "3/2", "(21)"});
}

TEST(GermanGrammars, ClassifierAcceptsEveryText) {
    expect_random_texts_classified(fst::de::CLASSIFY,
                                   {"\u201e", "\u201c", "\u00e4", "Stunde", "Jahr", "am", "im", "3.", "1.", "3,14",
                                    "1.000", "21", "1", "2 1/2", "-0,5", "3/4", "Mai.", "\u00df"},
                                   73);
}

} // namespace german_grammars_test
} // namespace
} // namespace dictel::test
