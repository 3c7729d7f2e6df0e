// The Hindi classifier. A token is a whitespace-separated word, or the few words one class reads
// together ("5 मार्च 2024", "सुबह 7 बजे", "+91 98765 43210"); what one class reads whole (with opening
// marks before it and closing marks, the danda among them, after it) becomes a class record holding
// spoken words, every other word a `name` token, so every text is accepted and no word is cut inside a
// letter and its signs. ASCII and Devanagari digits are read alike. Numbers are read here; dates and
// times in ClassifyCalendar.cpp, money and measures in ClassifyAmounts.cpp, telephone numbers and
// addresses in ClassifyAddresses.cpp. The README next to this file lists the reading conventions with
// one case each.
#include "HindiGrammars.hpp"

#include "ClassifyParts.hpp"

#include "en/ClassifyParts.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/CharClasses.hpp"
#include "toolkit/ContextWords.hpp"
#include "toolkit/NumberGroups.hpp"
#include "toolkit/StringMap.hpp"
#include "toolkit/Tags.hpp"
#include "toolkit/TextEnds.hpp"
#include "toolkit/TokenSentence.hpp"

#include <array>
#include <string>
#include <vector>

namespace dictel::grammars::hi {

namespace classify {

namespace {

using en::classify::any_of;
using en::classify::chars;
using en::classify::digits;
using en::classify::nonzero_digit;
using en::classify::seq;

const char *const kZeroWord = "\u0936\u0942\u0928\u094d\u092f";     // शून्य
const char *const kThousandWord = "\u0939\u091c\u093c\u093e\u0930"; // हज़ार
const char *const kCroreWord = "\u0915\u0930\u094b\u0921\u093c";    // करोड़
// The place values after the last three digits, two digits each: हज़ार, लाख, करोड़, अरब, खरब.
const std::array<const char *, 5> kPlaceValues = {kThousandWord, "\u0932\u093e\u0916", kCroreWord, "\u0905\u0930\u092c",
                                                  "\u0916\u0930\u092c"};
// Numbers up to the खरब; longer digit strings are read digit by digit.
constexpr int kMaxNumberDigits = 13;

std::string padded(int value, int width) {
    std::string text = std::to_string(value);
    return std::string(text.size() < static_cast<std::size_t>(width) ? width - text.size() : 0, '0') + text;
}

// Digits without a leading zero, up to kMaxNumberDigits, in the Indian place values: the last three
// digits, then two for each of हज़ार, लाख, करोड़, अरब and खरब ("12,34,567": बारह लाख चौंतीस हज़ार
// पाँच सौ सड़सठ). A place whose digits are zero is not spoken.
Fst positive_number(const GroupWords &words) {
    const Fst lead = number_map(words, 1, 99, 0);
    const Fst pair = number_map(words, 1, 99, 2);
    Fst tail = any_of({erase("000"), seq({insert(" "), number_map(words, 1, 999, 3)})});
    std::vector<Fst> lengths{number_map(words, 1, 999, 0)};
    for (const char *place : kPlaceValues) {
        const std::string spoken_place = std::string(" ") + place;
        lengths.push_back(seq({lead, insert(spoken_place), tail}));
        tail = seq({any_of({erase("00"), seq({insert(" "), pair, insert(spoken_place)})}), tail});
    }
    return optimize(any_of(lengths));
}

Fst spelled_digits(const GroupWords &words) {
    const Fst one = number_map(words, 0, 9, 1);
    return optimize(seq({one, star(seq({insert(" "), one}))}));
}

// "1,00,000": one or two digits, pairs, then three; the commas removed.
Fst indian_grouped() {
    const Fst pair = seq({erase(","), digit(), digit()});
    return seq({nonzero_digit(), optional(digit()), star(pair), erase(","), repeat(digit(), 3)});
}

// "100,000": one to three digits, then threes; the commas removed.
Fst western_grouped() {
    const Fst three = seq({erase(","), repeat(digit(), 3)});
    return seq({nonzero_digit(), optional(digit()), optional(digit()), plus(three)});
}

} // namespace

std::filesystem::path data(const std::filesystem::path &source_folder, const char *name) {
    return source_folder / "hi" / "data" / name;
}

Fst number_map(const GroupWords &words, int first, int last, int width) {
    std::vector<StringMapRow> rows;
    for (int value = first; value <= last; ++value)
        rows.push_back({padded(value, width), words[static_cast<std::size_t>(value)], 0.0f});
    return string_map(rows);
}

Numbers build_numbers(const std::filesystem::path &source_folder) {
    Numbers n;
    n.words = read_group_words(data(source_folder, "spellout-cardinal.tsv"));
    n.positive = positive_number(n.words);
    n.value = optimize(
        any_of({compose(any_of({digits(), indian_grouped(), western_grouped()}), n.positive), cross("0", kZeroWord)}));
    n.spelled = spelled_digits(n.words);
    return n;
}

Fst negative_field() {
    return write_field("negative", cross(any_of({accept("-"), accept("\u2212")}), accept("true")));
}

Fst year_words(const Numbers &n) {
    std::vector<StringMapRow> hundreds;
    for (int year = 1100; year <= 1999; ++year) {
        std::string spoken = n.words[static_cast<std::size_t>(year / 100)] + " \u0938\u094c"; // सौ
        if (year % 100 != 0)
            spoken += " " + n.words[static_cast<std::size_t>(year % 100)];
        hundreds.push_back({std::to_string(year), spoken, 0.0f});
    }
    const Fst other_years = any_of({seq({nonzero_digit(), repeat(optional(digit()), 2)}),
                                    seq({accept("10"), digit(), digit()}), seq({chars("[2-9]"), repeat(digit(), 3)})});
    return optimize(any_of({string_map(hundreds), compose(other_years, n.positive)}));
}

std::string digit_word(const Numbers &n, int digit) {
    return n.words[static_cast<std::size_t>(digit)];
}

} // namespace classify

using classify::build_numbers;
using classify::data;
using classify::negative_field;
using classify::number_map;
using classify::Numbers;

namespace {

using en::classify::any_of;
using en::classify::chars;
using en::classify::digits;
using en::classify::nonzero_digit;
using en::classify::one_of;
using en::classify::seq;

constexpr float kNameCost = 1.0f;
constexpr float kPunctuationCost = 0.3f;
constexpr std::u32string_view kOpeningMarks = U"([{\"'`";
constexpr std::u32string_view kClosingMarks = U".,;:!?)]}\"'`\u2026\u0964\u0965";
// A reading that a more specific one of the same class covers ("1/2" is "आधा", not "एक बटा दो").
constexpr float kGeneralReadingCost = 0.01f;
// Numbers up to the खरब; longer digit strings are read digit by digit.
constexpr int kMaxDigits = 13;
// The largest whole part of a fraction and the largest numerator or denominator, in digits.
constexpr int kMaxFractionDigits = 6;

const char *const kZero = "\u0936\u0942\u0928\u094d\u092f"; // शून्य

Fst features(std::string_view value) {
    return write_field("morphosyntactic_features", insert(value));
}

// cardinal: "3" तीन, "-5" ऋण पाँच, "1,00,000" and "100,000" एक लाख; a leading zero, more than
// kMaxDigits digits or a mobile number are read digit by digit ("007" शून्य शून्य सात).
Fst cardinal(const Numbers &n) {
    // A mobile number: ten digits from 6 on, written without separators.
    const Fst mobile = seq({chars("[6-9]"), repeat(digit(), 9)});
    const Fst code_input =
        any_of({seq({accept("0"), digits()}), seq({repeat(digit(), kMaxDigits + 1), star(digit())}), mobile});
    const Fst amount = compose(without(star(chars("[0-9,]")), mobile), n.value);
    const Fst words = any_of({amount, compose(code_input, n.spelled)});
    return write_record("cardinal", seq({optional(negative_field()), write_field("integer", words)}));
}

// The last two characters of a text (the suffix written after the digits of an ordinal).
std::string last_two_characters(const std::string &text) {
    std::size_t at = text.size();
    for (int count = 0; count < 2 && at > 0;) {
        --at;
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80)
            ++count;
    }
    return text.substr(at);
}

// ordinal: the digits and the ending of the spoken ordinal: "1ला" पहला, "2रा" दूसरा, "4था" चौथा,
// "6ठा" छठा, "5वाँ" पाँचवाँ, "1ली" पहली, "5वीं" पाँचवीं. Masculine unless the ending is feminine.
// An ending that does not fit the number ("5ला") leaves the word a name.
Fst ordinal(const Numbers &n, const std::filesystem::path &source_folder) {
    struct Form {
        const char *table;
        const char *regular;               // the ending of all but the first few
        std::vector<const char *> written; // how that ending is written
        const char *feature;
    };
    const std::array<Form, 2> forms = {{
        {"spellout-ordinal-masculine.tsv",
         "\u0935\u093e\u0901",
         {"\u0935\u093e\u0901", "\u0935\u093e\u0902"},
         "masculine"},
        {"spellout-ordinal-feminine.tsv", "\u0935\u0940\u0902", {"\u0935\u0940\u0902", "\u0935\u0940"}, "feminine"},
    }};
    const std::string short_feminine = "\u0935\u0940"; // the table's वी, spoken वीं
    const Fst large_input = seq({nonzero_digit(), repeat(digit(), 3), repeat(optional(digit()), kMaxDigits - 4)});
    std::vector<Fst> readings;
    for (const Form &form : forms) {
        const GroupWords words = read_group_words(data(source_folder, form.table));
        std::vector<StringMapRow> rows;
        for (int value = 1; value < 1000; ++value) {
            std::string spoken = words[static_cast<std::size_t>(value)];
            if (ends_with(spoken, short_feminine))
                spoken += "\u0902";
            const std::string digits_written = std::to_string(value);
            if (ends_with(spoken, form.regular)) {
                for (const char *ending : form.written)
                    rows.push_back({digits_written + ending, spoken, 0.0f});
            } else {
                rows.push_back({digits_written + last_two_characters(spoken), spoken, 0.0f});
            }
        }
        std::vector<Fst> endings;
        for (const char *ending : form.written)
            endings.push_back(accept(ending));
        const Fst large = seq({compose(large_input, n.positive), erase(any_of(endings)), insert(form.regular)});
        readings.push_back(seq({write_field("integer", any_of({string_map(rows), large})), features(form.feature)}));
    }
    return write_record("ordinal", any_of(readings));
}

// decimal: "3.14" तीन दशमलव एक चार (the digits after the point one by one), ".5" शून्य दशमलव पाँच.
Fst decimal(const Numbers &n) {
    const Fst integer = any_of({n.value, insert(kZero)});
    const Fst fractional = compose(digits(), n.spelled);
    return write_record("decimal", seq({optional(negative_field()), write_field("integer_part", integer), erase("."),
                                        write_field("fractional_part", fractional), write_order_marker()}));
}

// fraction: "1/2" आधा, "1/4" एक चौथाई, "2/3" दो तिहाई, "3/7" तीन बटा सात; mixed numbers "1 1/2" डेढ़,
// "2 1/2" ढाई, "3 1/2" साढ़े तीन, "2 1/4" सवा दो, "2 3/4" पौने तीन, otherwise "2 2/5" दो सही दो बटा पाँच.
// A numerator or denominator of zero or with a leading zero, or a denominator of one, is no fraction.
} // namespace

classify::FractionFields classify::fraction_fields(const Numbers &n) {
    const Fst small_input = seq({nonzero_digit(), repeat(optional(digit()), kMaxFractionDigits - 1)});
    const Fst small = compose(small_input, n.positive);
    const Fst from_three = compose(
        any_of({chars("[3-9]"), seq({nonzero_digit(), digit(), repeat(optional(digit()), kMaxFractionDigits - 2)})}),
        n.positive);
    const Fst slash = erase("/");
    const Fst numerator = write_field("numerator", small);
    const Fst denominator_input =
        any_of({accept("2"), chars("[5-9]"),
                seq({nonzero_digit(), digit(), repeat(optional(digit()), kMaxFractionDigits - 2)})});
    const Fst denominator =
        write_field("denominator",
                    any_of({cross("3", "\u0924\u093f\u0939\u093e\u0908"), cross("4", "\u091a\u094c\u0925\u093e\u0908"),
                            seq({insert("\u092c\u091f\u093e "), compose(denominator_input, n.positive)})}));
    const Fst general = weighted(seq({numerator, slash, denominator}), kGeneralReadingCost);
    const Fst half = seq({erase("1/2"), write_field("denominator", insert("\u0906\u0927\u093e"))}); // आधा
    // The words that name a whole number and a half or quarter, spoken before the number.
    auto before_whole = [&](const char *word, const Fst &whole, const char *written) {
        return seq({write_field("numerator", insert(word)), write_field("integer_part", whole), erase(written)});
    };
    std::vector<StringMapRow> next;
    for (int value = 1; value < 999; ++value)
        next.push_back({std::to_string(value), n.words[static_cast<std::size_t>(value + 1)], 0.0f});
    const Fst special_mixed = any_of({
        write_field("integer_part", cross("1 1/2", "\u0921\u0947\u0922\u093c")), // डेढ़
        write_field("integer_part", cross("2 1/2", "\u0922\u093e\u0908")),       // ढाई
        before_whole("\u0938\u093e\u0922\u093c\u0947", from_three, " 1/2"),      // साढ़े
        before_whole("\u0938\u0935\u093e", small, " 1/4"),                       // सवा
        before_whole("\u092a\u094c\u0928\u0947", string_map(next), " 3/4"),      // पौने
    });
    const Fst general_mixed = weighted(
        seq({write_field("integer_part", small), erase(" "), numerator, slash, denominator}), kGeneralReadingCost);
    return {half, any_of({general, special_mixed, general_mixed})};
}

namespace {

Fst fraction(const Numbers &n) {
    const classify::FractionFields fields = classify::fraction_fields(n);
    return write_record("fraction", seq({optional(negative_field()), any_of({fields.half, fields.others}),
                                         write_order_marker()}));
}


// Devanagari digits read as ASCII ones and nukta letters as the letter and the nukta sign (the
// spelling of the tables); the other characters a class reads pass unchanged.
Fst fold_digits() {
    std::vector<Fst> characters_read;
    for (int d = 0; d < 10; ++d)
        characters_read.push_back(cross(std::string("\xE0\xA5") + static_cast<char>(0xA6 + d), std::to_string(d)));
    // U+0958..U+095F and their base letters.
    const std::array<const char *, 8> bases = {"\u0915", "\u0916", "\u0917", "\u091c",
                                               "\u0921", "\u0922", "\u092b", "\u092f"};
    for (int i = 0; i < 8; ++i)
        characters_read.push_back(cross(std::string("\xE0\xA5") + static_cast<char>(0x98 + i),
                                        std::string(bases[static_cast<std::size_t>(i)]) + "\u093c"));
    characters_read.push_back(characters({{0x20, 0x7E},
                                          {0xA3, 0xA3},
                                          {0xA5, 0xA5},
                                          {0xB0, 0xB0},
                                          {0xB2, 0xB3},
                                          {0x0900, 0x0957},
                                          {0x0960, 0x0965},
                                          {0x0970, 0x097F},
                                          {0x2030, 0x2030},
                                          {0x20AC, 0x20AC},
                                          {0x20B9, 0x20B9},
                                          {0x2212, 0x2212}}));
    return optimize(star(any_of(characters_read)));
}

Fst name_token(const Fst &word, float cost) {
    return weighted(write_name_token(word), cost);
}

// A four-digit year marked by the word before it ("सन् 1999", "साल 1999", "वर्ष 1999") or by "में"
// after it ("1999 में"), read as a year: "उन्नीस सौ निन्यानबे".
Fst marked_year(const Numbers &n) {
    const Fst year = write_record(
        "cardinal", write_field("integer", compose(seq({chars("[1-9]"), repeat(digit(), 3)}), year_words(n))));
    const Fst gap = erase(plus(blank()));
    const Fst before = write_name_token(any_of({accept("\u0938\u0928\u094d"), accept("\u0938\u0928"),
                                                accept("\u0938\u093e\u0932"), accept("\u0935\u0930\u094d\u0937")}));
    const Fst in = write_name_token(accept("\u092e\u0947\u0902"));
    return any_of({seq({before, gap, year}), seq({year, gap, in})});
}

} // namespace

Fst build_classifier(const std::filesystem::path &source_folder) {
    const Numbers numbers = build_numbers(source_folder);
    // A class holding several words costs less than its words read apart ("5 मार्च" is a date, not a
    // number and a name), and a telephone number less than two numbers in a row.
    const Fst ascii_classes = optimize(
        any_of({weighted(classify::telephone(numbers), 0.1f), weighted(classify::date(numbers, source_folder), 0.11f),
                weighted(classify::time(numbers, source_folder), 0.11f),
                weighted(classify::money(numbers, source_folder), 0.11f),
                weighted(classify::measure(numbers, source_folder), 0.12f),
                weighted(classify::electronic(numbers, source_folder), 0.12f), weighted(fraction(numbers), 0.14f),
                weighted(ordinal(numbers, source_folder), 0.17f), weighted(decimal(numbers), 0.18f),
                weighted(cardinal(numbers), 0.2f), weighted(marked_year(numbers), 0.11f)}));
    const Fst classes = optimize(compose(fold_digits(), ascii_classes));
    // Opening marks before a class token and closing marks (the danda and double danda among them)
    // after it are tokens of their own.
    const Fst opening = name_token(plus(one_of(kOpeningMarks)), kPunctuationCost);
    const Fst closing = name_token(plus(one_of(kClosingMarks)), kPunctuationCost);
    const Fst class_word = seq({optional(opening), classes, optional(closing)});
    const Fst name = name_token(plus(characters("[^[:White_Space:]]")), kNameCost);
    // Marks around a title and its name cost next to nothing: "(डॉ. शर्मा)" is read as "डॉ. शर्मा" is.
    const Fst in_context =
        with_marks(classify::words_in_context(numbers), kOpeningMarks, kClosingMarks, kContextMarkCost);
    const Fst token = read_first_then_write(union_of({&class_word, &name, &in_context}));
    const Fst separator = erase(plus(blank()));
    const Fst edges = star(erase(blank()));
    Fst sentence = seq({edges, token, star(seq({separator, token})), edges});
    ::fst::RmEpsilon(&sentence);
    return sentence;
}

} // namespace dictel::grammars::hi
