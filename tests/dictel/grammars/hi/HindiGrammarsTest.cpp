// The bundled Hindi grammars: the tokens the classifier writes, the verbalizer's acceptance of every
// serialization the normalizer offers, and the classifier and post-processor accepting any text
// without cutting a letter from its signs.
#include "dictel/grammars/GrammarChecks.hpp"
#include "fst/Engine.hpp"
#include "fst/Grammars.hpp"
#include "fst/driver/Permute.hpp"
#include "fst/driver/TagParser.hpp"

#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace dictel::test {
namespace {

// Feeds fixed and random Hindi strings to the compiled grammars and compares what comes back. Text
// goes through the classifier to a string of tagged tokens; the table tests compare that string
// exactly, and the verbalizer test hands a list of inputs with both grammars to a shared check.
// The post-processor is run on its own, on untagged text. Either grammar gives an empty optional
// when it rejects its input, which the tests report as a failure. The closing random test shares
// no expected strings: it parses the tags back and checks them against the source text.
std::optional<std::string> classify(const std::string &text) {
    return fst::engine::apply(fst::hi::CLASSIFY.get(), text);
}

std::optional<std::string> post_process(const std::string &text) {
    return fst::engine::apply(fst::hi::POST.get(), text);
}

using Cases = std::vector<std::pair<const char *, const char *>>;

// The whole tagged string has to match, including the blank after each closing brace, since the
// tokens of one text are written one after another. Wrapping the expected text in an optional
// turns a rejected input into an ordinary mismatch, and the loop goes on to the remaining cases.
void expect_tokens(const Cases &cases) {
    for (const auto &[input, tagged] : cases)
        EXPECT_EQ(classify(input), std::optional<std::string>(tagged)) << input;
}

// Fields stand in spoken order, which explains some odd placements: "2 1/4" is said सवा दो, so the
// quarter is a numerator ahead of integer_part, while "1 1/2" is the single word डेढ़ and has no
// numerator at all. Leading zeros make "007" a digit-by-digit reading, and the digits after a
// decimal point are also read singly. The ending in "5वां" comes out in the spelling वाँ.
TEST(HindiClassifier, WritesTheTokensOfEachClass) {
    expect_tokens({
        {"3", R"(tokens { cardinal { integer: "तीन" } } )"},
        {"-१२", R"(tokens { cardinal { negative: "true" integer: "बारह" } } )"},
        {"12,34,567", R"(tokens { cardinal { integer: "बारह लाख चौंतीस हज़ार पाँच सौ सड़सठ" } } )"},
        {"007", R"(tokens { cardinal { integer: "शून्य शून्य सात" } } )"},
        {"3।", R"(tokens { cardinal { integer: "तीन" } } tokens { name: "।" } )"},
        {"1ला", R"(tokens { ordinal { integer: "पहला" morphosyntactic_features: "masculine" } } )"},
        {"५वीं", R"(tokens { ordinal { integer: "पाँचवीं" morphosyntactic_features: "feminine" } } )"},
        {"5वां", R"(tokens { ordinal { integer: "पाँचवाँ" morphosyntactic_features: "masculine" } } )"},
        {"1000वाँ", R"(tokens { ordinal { integer: "एक हज़ारवाँ" morphosyntactic_features: "masculine" } } )"},
        {"-3.05", R"(tokens { decimal { negative: "true" integer_part: "तीन" fractional_part: "शून्य पाँच" )"
                  R"(preserve_order: true } } )"},
        {"1/2", R"(tokens { fraction { denominator: "आधा" preserve_order: true } } )"},
        {"3/7", R"(tokens { fraction { numerator: "तीन" denominator: "बटा सात" preserve_order: true } } )"},
        {"2 1/4", R"(tokens { fraction { numerator: "सवा" integer_part: "दो" preserve_order: true } } )"},
        {"1 1/2", R"(tokens { fraction { integer_part: "डेढ़" preserve_order: true } } )"},
    });
}

// The records of the classes that hold a calendar value, an amount or an address, with the fields
// that are Hindi's own: a date's era, a time's part of the day before it, an address's path.
TEST(HindiClassifier, WritesTheFieldsOfCalendarAmountAndAddressRecords) {
    // Numeric dates are read day first, so "5/3/2024" is the fifth of March. The part of the day
    // precedes the hours even when the input has PM at the end, and a scale word such as करोड़
    // precedes the currency. Paise are read as a number, "50" as पचास, whereas telephone digits
    // are read singly, with a comma in number_part where the blank between the groups stood.
    expect_tokens({
        {"5/3/2024", R"(tokens { date { day: "पाँच" month: "मार्च" year: "दो हज़ार चौबीस" preserve_order: true } } )"},
        {"322 ई.पू.", R"(tokens { date { year: "तीन सौ बाईस" era: "ईसा पूर्व" preserve_order: true } } )"},
        {"सुबह 7 बजे", R"(tokens { time { suffix: "सुबह" hours: "सात" preserve_order: true } } )"},
        {"7:30 PM", R"(tokens { time { suffix: "शाम" hours: "सात" minutes: "तीस" preserve_order: true } } )"},
        {"₹2.50", R"(tokens { money { integer_part: "दो" currency_maj: "रुपये" fractional_part: "पचास" )"
                  R"(currency_min: "पैसे" preserve_order: true } } )"},
        {"₹5 करोड़", R"(tokens { money { integer_part: "पाँच" quantity: "करोड़" currency_maj: "रुपये" )"
                    R"(preserve_order: true } } )"},
        {"-5 °C", R"(tokens { measure { negative: "true" integer: "पाँच" units: "डिग्री सेल्सियस" )"
                  R"(preserve_order: true } } )"},
        {"+91 98765 43210", R"(tokens { telephone { country_code: "प्लस नौ एक" )"
                            R"(number_part: "नौ आठ सात छह पाँच, चार तीन दो एक शून्य" preserve_order: true } } )"},
        {"http://a.in/b", R"(tokens { electronic { protocol: "एच टी टी पी कोलन स्लैश स्लैश" domain: "a डॉट in" )"
                          R"(path: "स्लैश b" preserve_order: true } } )"},
    });
}

// Each input must come back as one name token with its text unchanged. A partial reading, such as
// a cardinal for the 3 of "3ा" followed by a name for the sign, fails the comparison.
TEST(HindiClassifier, LeavesWordsNoClassReadsWholeAsNames) {
    // An ending that does not fit the number, a denominator of one, a zero numerator, a sign after a
    // digit, a letter among the digits.
    expect_tokens({
        {"5ला", R"(tokens { name: "5ला" } )"},
        {"1वाँ", R"(tokens { name: "1वाँ" } )"},
        {"5/1", R"(tokens { name: "5/1" } )"},
        {"0/5", R"(tokens { name: "0/5" } )"},
        {"3ा", R"(tokens { name: "3ा" } )"},
        {"१२a", R"(tokens { name: "१२a" } )"},
        {"पहला", R"(tokens { name: "पहला" } )"},
    });
}

TEST(HindiVerbalizer, AcceptsEveryOrderOfEveryRecordTheClassifierWrites) {
    // A transducer reads its input from left to right, so a field order it has no path for is
    // rejected even when the values are right. "-21" has a sign and an integer, which gives two
    // orders to accept. The inputs vary which optional parts occur: amounts with and without
    // paise, times with seconds and a zone, signed and unsigned fractions.
    expect_every_order_verbalized(fst::hi::CLASSIFY, fst::hi::VERBALIZE,
                                  {"-21",
                                   "१,००,०००",
                                   "007",
                                   "1ला",
                                   "2री",
                                   "101वीं",
                                   "-3.14",
                                   ".5",
                                   "1/2",
                                   "-3/4",
                                   "2/3",
                                   "5/9",
                                   "1 1/2",
                                   "-2 1/2",
                                   "3 1/2",
                                   "1 1/4",
                                   "2 3/4",
                                   "2 2/5",
                                   "हैं।",
                                   "05/03/2024",
                                   "5 मार्च",
                                   "मार्च 2024",
                                   "5 मार्च 2024 ई.",
                                   "322 ई.पू.",
                                   "2:30",
                                   "14:00",
                                   "रात 10:15:30 IST",
                                   "7 PM",
                                   "₹1",
                                   "₹2.50",
                                   "₹0.05",
                                   "₹2.5",
                                   "$3 लाख",
                                   "₹1.5 करोड़",
                                   "-2.5 kg",
                                   "1 h",
                                   "+91 98765 43210",
                                   "+919876543210",
                                   "011-2345-6789 ext. 5",
                                   "a_b@c.in",
                                   "https://www.a.in/x",
                                   "a.co.in/p/"});
}

TEST(HindiPostProcessor, JoinsTheDandaAndDecomposesNuktaLetters) {
    // Only the blank before a danda goes; the one after it stays, as between ॥ and चार. U+095B
    // becomes U+091C followed by the nukta U+093C, the same pair that Unicode normalization gives,
    // because these precomposed letters are excluded from composition. The last case checks that a
    // danda already joined is left alone.
    const Cases cases = {
        {"मेरे पास तीन सेब हैं ।", "मेरे पास तीन सेब हैं।"},
        {"तीन ॥ चार ।", "तीन॥ चार।"},
        {"\u095b\u092f\u093e\u0926\u093e", "\u091c\u093c\u092f\u093e\u0926\u093e"}, // ज़्यादा, one spelling
        {"\u0958 \u095f", "\u0915\u093c \u092f\u093c"},
        {"नहीं।", "नहीं।"},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(post_process(input), std::optional<std::string>(expected)) << input;
}

std::string utf8(char32_t c) {
    std::string out;
    // The cast selects the constructor that takes a whole code point.
    icu::UnicodeString(static_cast<UChar32>(c)).toUTF8String(out);
    return out;
}

// A word of random Devanagari: letters, every vowel sign, virama, nukta, the nasal signs, precomposed
// nukta letters, digits of both sets and dandas, with marks also where no letter carries them.
std::string random_devanagari_word(std::mt19937 &random) {
    // Drawing from the whole block, unassigned code points included, is what puts signs at the
    // start of words and after digits. About one character in four is an ASCII digit instead.
    std::uniform_int_distribution<char32_t> devanagari(0x0900, 0x097F);
    std::uniform_int_distribution<int> length(1, 8);
    std::string word;
    for (int n = length(random); n > 0; --n)
        word += random() % 4 == 0 ? utf8(U'0' + random() % 10) : utf8(devanagari(random));
    return word;
}

bool starts_with_mark(const std::string &text) {
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    // The mask covers spacing marks as well as non-spacing ones; vowel signs such as ा are
    // spacing, so a test for non-spacing marks alone would miss them.
    return !unicode.isEmpty() && (U_GET_GC_MASK(unicode.char32At(0)) & U_GC_M_MASK) != 0;
}

// `at` is a byte offset into UTF-8. The no-break space takes two bytes, hence the comparison two
// bytes back, and `at >= 2` keeps that subtraction from wrapping around.
bool after_blank_or_at_start(const std::string &text, std::size_t at) {
    if (at == 0)
        return true;
    const char before = text[at - 1];
    return before == ' ' || before == '\t' || before == '\n' || (at >= 2 && text.compare(at - 2, 2, "\u00a0") == 0);
}

// Whether a name token begins with a combining mark that the text does not begin a word with: the
// classifier would then have cut a word between a letter and its sign.
bool cuts_before_a_mark(const std::string &text, const std::string &tagged) {
    fst::driver::TagParser parser(tagged);
    for (const auto &token : parser.fields())
        for (const auto &field : std::get<std::vector<fst::driver::Field>>(token.value)) {
            // The name is tested first because the fields of other classes hold nested records, on
            // which getting a string would throw.
            if (field.name != "name" || !starts_with_mark(std::get<std::string>(field.value)))
                continue;
            const std::string &word = std::get<std::string>(field.value);
            bool starts_a_word = false;
            // Tags carry no offsets, so every occurrence of the word is looked up, overlapping
            // ones too, and one at a word start is enough. If "3ा" were split, the name "ा" would
            // be found at byte 1 after the 3, and the cut reported. A word not found in the text
            // at all also counts as a cut.
            for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
                starts_a_word = starts_a_word || after_blank_or_at_start(text, at);
            if (!starts_a_word)
                return true;
        }
    return false;
}

TEST(HindiGrammars, AcceptEveryTextAndKeepMarksWithTheirLetters) {
    std::vector<std::string> pieces = common_text_pieces();
    for (const char *piece :
         {"।", "॥", "३", "१,००,०००", "1ला", "५वीं", "3.14", "2 1/2", "हैं।", "सेब", "क़", "ज़्यादा", "\u200d", "\u200c"})
        pieces.push_back(piece);
    // The fixed seed repeats the same texts on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(79);
    for (int i = 0; i < 10000; ++i) {
        std::string text = random_text(random, pieces);
        // Half of the texts get two random words at the end, joined in turn by a danda and by a
        // blank, so that marks also follow directly on a danda.
        if (i % 2 == 0)
            text +=
                " " + random_devanagari_word(random) + (i % 4 == 0 ? "\u0964" : " ") + random_devanagari_word(random);
        EXPECT_TRUE(post_process(text)) << "post-processor rejected: " << text;
        // The post-processor has to accept blank text too, so it is checked before this skip; the
        // classifier is only held to texts with something visible.
        if (!has_visible_character(text))
            continue;
        const auto tagged = classify(text);
        // This has to be an ASSERT, since the next line dereferences the result.
        ASSERT_TRUE(tagged) << "rejected: " << text;
        EXPECT_FALSE(cuts_before_a_mark(text, *tagged)) << text;
    }
}

} // namespace
} // namespace dictel::test
