// The bundled Spanish grammars: the tokens the classifier writes (agreement with the noun after a
// number among them), the verbalizer's acceptance of every serialization the normalizer offers, and
// the classifier's acceptance of any text.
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

// Runs the Spanish classifier alone, with neither the verbalizer nor the normalizer's reordering
// of fields, so the tests below see the raw serialized tokens. The result is empty when the
// grammar has no output for the text, which the comparisons below report as a mismatch.
std::optional<std::string> classify(const std::string &text) {
    return fst::engine::apply(fst::es::CLASSIFY.get(), text);
}

// The number words depend on what follows: "21" alone is "veintiuno", before "años." it becomes
// "veintiún" with the feature "apocope", and "1" before "casa" becomes "una" with the feature
// "feminine". The decimal mark is recorded too: "-3,5" has no feature for its comma, while "3.14"
// carries "point". In "2 1/2" the record holds no numerator, only the whole part and "medio".
TEST(SpanishClassifier, WritesTheTokensOfTheExamples) {
    // The array size must equal the number of rows. A larger size compiles, but leaves pairs of
    // null pointers at the end, and building a std::string from one is undefined behaviour. The
    // tagged text is compared byte for byte, including the space after each closing brace, which
    // also separates one token from the next.
    const std::array<std::pair<const char *, const char *>, 7> cases = {{
        {"21", R"(tokens { cardinal { integer: "veintiuno" } } )"},
        {"21 a\u00f1os.", R"(tokens { cardinal { integer: "veintiún" morphosyntactic_features: "apocope" } } )"
                          R"(tokens { name: "años." } )"},
        {"1 casa", R"(tokens { cardinal { integer: "una" morphosyntactic_features: "feminine" } } )"
                   R"(tokens { name: "casa" } )"},
        {"-3,5", R"(tokens { decimal { negative: "true" integer_part: "tres" fractional_part: "cinco" } } )"},
        {"3.14", R"(tokens { decimal { integer_part: "tres" fractional_part: "catorce" )"
                 R"(morphosyntactic_features: "point" } } )"},
        {"1.\u00aa", R"(tokens { ordinal { integer: "primera" morphosyntactic_features: "feminine" } } )"},
        {"2 1/2", R"(tokens { fraction { integer_part: "dos" denominator: "medio" } } )"},
    }};
    // Wrapping the expected text in an optional lets an input the grammar rejects fail as an
    // ordinary mismatch, without dereferencing an empty result. EXPECT_EQ keeps the loop going, so
    // one run reports every failing row.
    for (const auto &[input, tagged] : cases)
        EXPECT_EQ(classify(input), std::optional<std::string>(tagged)) << input;
}

// Every class record here ends in preserve_order: true, which the number records of the previous
// test do not have. Values arrive already as words: in "€21,01" the digits after the comma become
// "un" with "céntimo" in the singular, "1 t" takes "una" from the feminine "tonelada", and the
// telephone group 612 is split into 6 and 12, "seis doce".
TEST(SpanishClassifier, WritesTheRecordsOfDatesTimesAmountsAndAddresses) {
    const std::array<std::pair<const char *, const char *>, 7> cases = {{
        {"1/03/2024", R"(tokens { date { day: "primero" month: "marzo" year: "dos mil veinticuatro" )"
                      R"(preserve_order: true } } )"},
        // At the end of the text the dot after "p. m" is the full stop.
        {"2:30 p. m.", R"(tokens { time { hours: "dos" minutes: "y media" suffix: "de la tarde" )"
                       R"(preserve_order: true } } tokens { name: "." } )"},
        {"\u20ac21,01", R"(tokens { money { integer_part: "veintiún" currency_maj: "euros" )"
                        R"(fractional_part: "un" currency_min: "céntimo" preserve_order: true } } )"},
        {"1 t", R"(tokens { measure { integer: "una" units: "tonelada" morphosyntactic_features: "feminine" )"
                R"(preserve_order: true } } )"},
        {"-2.5 kg", R"(tokens { measure { negative: "true" integer_part: "dos" fractional_part: "cinco" )"
                    R"(units: "kilogramos" morphosyntactic_features: "point" preserve_order: true } } )"},
        {"+34 612 34 56 78", R"(tokens { telephone { country_code: "más treinta y cuatro" )"
                             R"(number_part: "seis doce, treinta y cuatro, cincuenta y seis, setenta y ocho" )"
                             R"(preserve_order: true } } )"},
        {"ana@x.es", R"(tokens { electronic { username: "ana" domain: "x punto es" preserve_order: true } } )"},
    }};
    for (const auto &[input, tagged] : cases)
        EXPECT_EQ(classify(input), std::optional<std::string>(tagged)) << input;
}

// The first row is the counterpart of the others: "3,140" does become a cardinal, 3140, although
// the same comma makes "-3,5" a decimal. The remaining rows must come back as a single name token
// holding the input unchanged, with no part of it read as a number.
TEST(SpanishClassifier, LeavesWhatIsNoNumberOfItsClassesAsNames) {
    // A mark before three digits groups; a denominator of one or above a hundred is no fraction; "er"
    // only shortens the ordinals that have a short form.
    const std::array<std::pair<const char *, const char *>, 4> cases = {{
        {"3,140", R"(tokens { cardinal { integer: "tres mil ciento cuarenta" } } )"},
        {"5/1", R"(tokens { name: "5/1" } )"},
        {"2/101", R"(tokens { name: "2/101" } )"},
        {"2er", R"(tokens { name: "2er" } )"},
    }};
    for (const auto &[input, tagged] : cases)
        EXPECT_EQ(classify(input), std::optional<std::string>(tagged)) << input;
}

// The list holds inputs, not serialized records, so a change to what the classifier writes reaches
// the verbalizer check without editing expected strings. Field order matters because a record such
// as the one for "-3,5", with negative, integer_part and fractional_part, can be written in 3! = 6
// orders.
TEST(SpanishVerbalizer, AcceptsEveryOrderOfEveryRecordTheClassifierWrites) {
    // The samples vary which optional fields are present: sign, whole part, minutes, seconds,
    // zone, cents, extension, path. A new field or combination of fields needs a sample here, or
    // its orders go untested.
    expect_every_order_verbalized(fst::es::CLASSIFY, fst::es::VERBALIZE,
                                  {"-21",
                                   "21 a\u00f1os",
                                   "-1 hora",
                                   "007",
                                   "1.000.000",
                                   "-3,5",
                                   "-2.75",
                                   "1.234,5",
                                   "1.\u00ba",
                                   "3er",
                                   "2.as",
                                   "-3/4",
                                   "-2 1/2",
                                   "1 1/3",
                                   "\u00bfd\u00f3nde?",
                                   "21 de marzo de 2024",
                                   "marzo de 2024",
                                   "1/1/2000",
                                   "14:00",
                                   "1:00 h",
                                   "14:30 h",
                                   "9:15 a. m.",
                                   "12 p. m.",
                                   "14:30:05 UTC",
                                   "\u20ac2,50",
                                   "2,50 \u20ac",
                                   "0,01 $",
                                   "US$1,5",
                                   "2.5 \u00a3",
                                   "2.000.000 MXN",
                                   "1 kg",
                                   "-21 t",
                                   "2,5 %",
                                   "3.5 GB",
                                   "+34 612 34 56 78 ext. 9",
                                   "(55) 1234-5678",
                                   "+52551234567",
                                   "a.b@c-d.com",
                                   "https://www.x.es/a_b",
                                   "x.com.mx/"});
}

TEST(SpanishGrammars, ClassifierAcceptsEveryText) {
    expect_random_texts_classified(
        fst::es::CLASSIFY,
        {"\u00bf",     "\u00a1", "\u00ab",    "\u00bb",    "a\u00f1os", "casa",    "3,14", "1.000",  "1.\u00ba",
         "2.\u00aa",   "1er",    "21",        "1",         "personas.", "1.234,5", "-0,5", "3/4",    "2 1/2",
         "21/03/2024", "de",     "marzo",     "14:30",     "h",         "p. m.",   "UTC",  "\u20ac", "$",
         "US$",        "MXN",    "\u00a3",    "kg",        "km/h",      "\u00b0C", "%",    "+34",    "(55)",
         "612-34-56",  "ext.",   "info@x.es", "www.x.com", "https://",  "/"},
        75);
}

} // namespace
} // namespace dictel::test
