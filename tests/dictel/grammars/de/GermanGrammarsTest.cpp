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

// Runs the classifier grammar alone, so the result is the tagged token text before the verbalizer
// turns it into words. The optional keeps "no result" apart from an empty string, and the
// comparisons in the tests below rely on that.
std::optional<std::string> classify(const std::string &text) {
    return fst::engine::apply(fst::de::CLASSIFY.get(), text);
}

// Agreement shows in pairs of cases: "1" alone gives "eins" but before "Stunde" gives "eine" with
// a feminine feature, and "3. Tag" gives "dritte" but after "am" gives "dritten".
TEST(GermanClassifier, WritesTheTokensOfTheExamples) {
    // The array size must equal the number of rows. With fewer rows the remaining pairs would hold
    // null pointers, and building a std::string from one is undefined behaviour.
    const std::array<std::pair<const char *, const char *>, 8> cases = {{
        {"1", R"(tokens { cardinal { integer: "eins" } } )"},
        {"1 Stunde.", R"(tokens { cardinal { integer: "eine" morphosyntactic_features: "feminine" } } )"
                      R"(tokens { name: "Stunde." } )"},
        {"21.000", R"(tokens { cardinal { integer: "einundzwanzigtausend" } } )"},
        {"-3,14", R"(tokens { decimal { negative: "true" integer_part: "drei" fractional_part: "eins vier" } } )"},
        {"3. Tag", R"(tokens { ordinal { integer: "dritte" } } tokens { name: "Tag" } )"},
        {"am 3. Tag",
         R"(tokens { name: "am" } tokens { ordinal { integer: "dritten" morphosyntactic_features: "n" } } )"
         R"(tokens { name: "Tag" } )"},
        {"2 1/2", R"(tokens { fraction { integer_part: "zwei" denominator: "einhalb" } } )"},
        {"3/4", R"(tokens { fraction { numerator: "drei" denominator: "Viertel" } } )"},
    }};
    // The whole serialization is compared, so a changed blank, field order or quote in the
    // grammar's output fails here even if the spoken text would stay the same.
    for (const auto &[input, tagged] : cases)
        EXPECT_EQ(classify(input), std::optional<std::string>(tagged)) << input;
}

// The records here carry preserve_order: true after their fields, unlike the cardinals, decimals,
// ordinals and fractions of the test above. Units may already be folded into a field: "1:00:01"
// gives minutes "null Minuten" and seconds "eine Sekunde", while hours stays a bare "ein".
TEST(GermanClassifier, WritesTheRecordsOfDatesTimesAmountsAndAddresses) {
    const std::array<std::pair<const char *, const char *>, 9> cases = {{
        {"3. Mai 2024", R"(tokens { date { day: "dritter" month: "Mai" year: "zweitausendvierundzwanzig" )"
                        R"(preserve_order: true } } )"},
        {"am 1.10.1999", R"(tokens { name: "am" } tokens { date { day: "ersten" month: "Oktober" )"
                         R"(year: "neunzehnhundertneunundneunzig" preserve_order: true } } )"},
        {"14.30 Uhr", R"(tokens { time { hours: "vierzehn" minutes: "dreißig" preserve_order: true } } )"},
        {"1:00:01", R"(tokens { time { hours: "ein" minutes: "null Minuten" seconds: "eine Sekunde" )"
                    R"(preserve_order: true } } )"},
        {"€1,01", R"(tokens { money { integer_part: "ein" currency_maj: "Euro" )"
                       R"(fractional_part: "ein" currency_min: "Cent" preserve_order: true } } )"},
        {"1 t", R"(tokens { measure { integer: "eine" units: "Tonne" preserve_order: true } } )"},
        {"-2,5 kg", R"(tokens { measure { negative: "true" integer_part: "zwei" fractional_part: "fünf" )"
                    R"(units: "Kilogramm" preserve_order: true } } )"},
        {"+49 30 123456", R"(tokens { telephone { country_code: "plus neunundvierzig" )"
                          R"(number_part: "drei null, eins zwei drei vier fünf sechs" preserve_order: true } } )"},
        {"max@x.de", R"(tokens { electronic { username: "max" domain: "x Punkt de" preserve_order: true } } )"},
    }};
    // The input is streamed on failure because all rows share this one assertion.
    for (const auto &[input, tagged] : cases)
        EXPECT_EQ(classify(input), std::optional<std::string>(tagged)) << input;
}

// The outcome is a name token holding the input unchanged, except for "3.", which splits into a
// cardinal and a name for the full stop. "1.0000" stays whole because its last group has four
// digits, whereas "21.000" above is read as a grouped number.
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
    // Expecting a full name token also shows that the classifier gave a result here, which an
    // empty optional would not.
    for (const auto &[input, tagged] : cases)
        EXPECT_EQ(classify(input), std::optional<std::string>(tagged)) << input;
}

// Both grammars are handed to the check together with inputs from each class. They vary what
// changes the fields of a record: a leading minus, a missing day or year, the currency sign before
// or after the amount, a time zone or an extension.
TEST(GermanVerbalizer, AcceptsEveryOrderOfEveryRecordTheClassifierWrites) {
    expect_every_order_verbalized(fst::de::CLASSIFY, fst::de::VERBALIZE,
                                  {"-21", "1 Jahr", "1 Woche", "007", "1.000.000", "-3,5", "1.234,5", "3. Mai",
                                   "zum 2. Mal", "-3/4", "-2 1/2", "1 1/3", "3/2", "(21)",
                                   "3. Mai 2024", "am 3. Mai", "der 1.1.2000", "Mai 2024", "14:30", "9 Uhr",
                                   "14:30:05 UTC", "\u20ac2,50", "2,50 \u20ac", "0,01 $", "1 \u00a3", "2,5 CHF",
                                   "1 kg", "-21 t", "2,5 %", "+49 30 123456 App. 9", "030/1234567", "+4930123456",
                                   "a.b@c-d.de", "https://www.x.de/a_b", "x.co.at/"});
}

// The pieces are chosen to collide when put side by side: "3." may start a date or end a sentence,
// "1" may stand before a noun, and the quotation marks, umlaut and currency sign take several
// bytes in UTF-8.
TEST(GermanGrammars, ClassifierAcceptsEveryText) {
    expect_random_texts_classified(fst::de::CLASSIFY,
                                   {"\u201e", "\u201c", "\u00e4", "Stunde", "Jahr", "am", "im", "3.", "1.", "3,14",
                                    "1.000", "21", "1", "2 1/2", "-0,5", "3/4", "Mai.", "\u00df", "3.5.2024", "Mai",
                                    "Okt.", "der", "14:30", "Uhr", "14.30", "MEZ", "\u20ac", "$", "EUR", "2,50",
                                    "kg", "km/h", "\u00b0C", "%", "+49", "030", "App.", "info@x.de", "www.x.de",
                                    "https://", "/"},
                                   73);
}

} // namespace german_grammars_test
} // namespace
} // namespace dictel::test
