// The English classifier. A token is a whitespace-separated word, or a run of words that one class
// reads as a whole ("$5 million", "1 1/2"). Class records hold spoken words, written the way the
// rule-based English engine reads each class; every other word is a `name` token, so every text is
// accepted. Costs pick among overlapping readings: a class token is cheaper than a name word, so the
// longest class reading wins over a class followed by name words.
#include "EnglishGrammars.hpp"

#include "ClassifyParts.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/CharClasses.hpp"
#include "toolkit/ContextWords.hpp"
#include "toolkit/NumberGroups.hpp"
#include "toolkit/StringMap.hpp"
#include "toolkit/Tags.hpp"
#include "toolkit/TokenSentence.hpp"

#include <array>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace dictel::grammars::en {

namespace classify {

namespace {

constexpr int kMaxGroupsAfterLead = 6; // up to the quintillions

} // namespace

std::filesystem::path data(const std::filesystem::path &source_folder, const char *name) {
    return source_folder / "en" / "data" / name;
}

// Tab-separated rows of any width; blank lines and "#" comments skipped.
Rows read_rows(const std::filesystem::path &path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    Rows rows;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> columns;
        std::size_t begin = 0;
        for (std::size_t tab; (tab = line.find('\t', begin)) != std::string::npos; begin = tab + 1)
            columns.push_back(line.substr(begin, tab - begin));
        columns.push_back(line.substr(begin));
        rows.push_back(std::move(columns));
    }
    return rows;
}

namespace {

std::string without_hyphens(std::string words) {
    for (char &c : words)
        if (c == '-')
            c = ' ';
    return words;
}

// Words of 0..999 from a spell-out table, hyphens made blanks.
std::array<std::string, 1000> group_words(const std::filesystem::path &path) {
    std::array<std::string, 1000> words;
    for (const auto &row : read_string_map_rows(path)) {
        const int value = std::stoi(row.input);
        if (value >= 0 && value < 1000)
            words[static_cast<std::size_t>(value)] = without_hyphens(row.output);
    }
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i].empty())
            throw std::runtime_error(path.string() + ": no words for " + std::to_string(i));
    return words;
}

} // namespace

Fst seq(std::vector<Fst> parts) {
    return concat(parts);
}

Fst any_of(const std::vector<Fst> &parts) {
    return union_of(parts);
}

Fst chars(const char *pattern) {
    return characters(pattern);
}

// Exactly the characters listed.
Fst one_of(std::u32string_view listed) {
    std::vector<CodePointRange> ranges;
    for (char32_t c : listed)
        ranges.push_back({c, c});
    return characters(ranges);
}

Fst any_case(std::string_view text) {
    std::vector<Fst> letters;
    for (char c : text) {
        if (c >= 'a' && c <= 'z') {
            const char both[] = {'[', c, static_cast<char>(c - 'a' + 'A'), ']', '\0'};
            letters.push_back(chars(both));
        } else {
            letters.push_back(accept(std::string(1, c)));
        }
    }
    return seq(letters);
}

Fst nonzero_digit() {
    return chars("[1-9]");
}

Fst digits() {
    return plus(digit());
}

Fst zeros() {
    return star(accept("0"));
}

namespace {

// How a group below one thousand is spoken.
enum class GroupStyle { plain, with_and, amount, ordinal };

// Two digits "01".."99" (or without the leading zero when `padded` is false) to the words of the
// last two digits of a group; "00" is left out.
Fst tens_and_ones(const std::array<std::string, 1000> &words, bool padded) {
    std::vector<StringMapRow> rows;
    for (int value = 1; value < 100; ++value) {
        std::string input = std::to_string(value);
        if (padded && value < 10)
            input = "0" + input;
        rows.push_back({input, words[value], 0.0f});
    }
    return string_map(rows);
}

// One digit 1..9 to its hundreds ("one hundred", or "one hundredth" from the ordinal table).
Fst hundreds(const std::array<std::string, 1000> &words) {
    std::vector<StringMapRow> rows;
    for (int digit_value = 1; digit_value < 10; ++digit_value)
        rows.push_back({std::to_string(digit_value), words[digit_value * 100], 0.0f});
    return string_map(rows);
}

// A group of three digits not all zero ("007", "120"), or of one to three digits without a leading
// zero when it leads the number. Its words come from the hundreds and the last two digits, joined
// by "and" where the style says so; an amount says "and" before a last group below one hundred
// that follows thousands.
Fst group(const NumberTables &tables, GroupStyle style, bool leading, bool after_higher) {
    const auto &last_words = style == GroupStyle::ordinal ? tables.ordinal : tables.plain;
    const Fst hundred_words = hundreds(style == GroupStyle::ordinal ? tables.ordinal : tables.plain);
    const Fst hundred_plain = hundreds(tables.plain);
    const bool with_and = style == GroupStyle::with_and || style == GroupStyle::amount;
    const Fst joiner = insert(with_and ? " and " : " ");
    std::vector<Fst> forms{seq({hundred_words, erase("00")}),
                           seq({hundred_plain, joiner, tens_and_ones(last_words, true)})};
    if (leading) {
        forms.push_back(tens_and_ones(last_words, false));
    } else {
        const Fst below_hundred = seq({erase("0"), tens_and_ones(last_words, true)});
        forms.push_back(style == GroupStyle::amount && after_higher ? seq({insert("and "), below_hundred})
                                                                    : below_hundred);
    }
    return optimize(any_of(forms));
}

Fst scale_word(const NumberTables &tables, int scale, bool ordinal) {
    return insert(" " + tables.scales.at(scale) + (ordinal ? "th" : ""));
}

// A group after the leading one: nothing for "000", else a blank, its words and its scale.
Fst middle_group(const NumberTables &tables, int scale) {
    const Fst words =
        seq({insert(" "), group(tables, GroupStyle::plain, false, true), scale_word(tables, scale, false)});
    return any_of({erase("000"), words});
}

// The last group, after higher ones: nothing for "000", else a blank and its words.
Fst last_group(const NumberTables &tables, GroupStyle style) {
    return any_of({erase("000"), seq({insert(" "), group(tables, style, false, true)})});
}

// Digits without a leading zero to words, all groups up to the quintillions. `tail` holds the
// groups after the leading one, built from the right so that each length reuses the shorter one.
Fst positive_number(const NumberTables &tables, GroupStyle style) {
    std::vector<Fst> lengths{group(tables, style == GroupStyle::amount ? GroupStyle::with_and : style, true, false)};
    Fst tail = last_group(tables, style);
    for (int after = 1; after <= kMaxGroupsAfterLead; ++after) {
        lengths.push_back(seq({group(tables, GroupStyle::plain, true, false), scale_word(tables, after, false), tail}));
        tail = seq({middle_group(tables, after), tail});
    }
    return optimize(any_of(lengths));
}

// Ordinals end in the last group that is not zero; the zero groups after it are not spoken, and a
// scale that ends the number takes "th".
Fst positive_ordinal(const NumberTables &tables) {
    const Fst plain_lead = group(tables, GroupStyle::plain, true, false);
    std::vector<Fst> lengths{group(tables, GroupStyle::ordinal, true, false)};
    // The groups after the lead, the last of them that is not zero spoken as an ordinal.
    Fst tail = seq({insert(" "), group(tables, GroupStyle::ordinal, false, true)});
    Fst zero_groups = accept("");
    for (int after = 1; after <= kMaxGroupsAfterLead; ++after) {
        zero_groups = seq({zero_groups, erase("000")});
        lengths.push_back(seq({plain_lead, scale_word(tables, after, true), zero_groups}));
        lengths.push_back(seq({plain_lead, scale_word(tables, after, false), tail}));
        const Fst scale_last = seq(
            {insert(" "), group(tables, GroupStyle::plain, false, true), scale_word(tables, after, true), zero_groups});
        tail = any_of({scale_last, seq({middle_group(tables, after), tail})});
    }
    return optimize(any_of(lengths));
}

Fst zero_words(std::string_view word) {
    return cross(plus(accept("0")), accept(word));
}

// Digits, leading zeros allowed and not spoken; all zeros are "zero" ("zeroth").
Fst number_with_zeros(const Fst &positive, std::string_view zero) {
    const Fst leading = star(erase("0"));
    return optimize(any_of({seq({leading, positive}), zero_words(zero)}));
}

// Digits with commas between groups ("1,234"), the commas removed.
Fst comma_grouped() {
    const Fst group = seq({erase(","), digits()});
    return seq({digits(), plus(group)});
}

} // namespace

// Digits with or without commas between them.
Fst digits_maybe_grouped() {
    return any_of({digits(), comma_grouped()});
}

namespace {

Fst spelled_digits() {
    std::vector<StringMapRow> rows;
    const std::array<const char *, 10> words = {"zero", "one", "two",   "three", "four",
                                                "five", "six", "seven", "eight", "nine"};
    for (int d = 0; d < 10; ++d)
        rows.push_back({std::to_string(d), words[d], 0.0f});
    const Fst one = string_map(rows);
    return optimize(seq({one, star(seq({insert(" "), one}))}));
}

} // namespace

Numbers build_numbers(const std::filesystem::path &source_folder) {
    Numbers numbers;
    NumberTables &tables = numbers.tables;
    tables.plain = group_words(data(source_folder, "spellout-cardinal.tsv"));
    tables.with_and = group_words(data(source_folder, "spellout-cardinal-verbose.tsv"));
    tables.ordinal = group_words(data(source_folder, "spellout-ordinal.tsv"));
    for (const auto &row : read_string_map_rows(data(source_folder, "number_scales.tsv")))
        tables.scales[std::stoi(row.input)] = row.output;
    numbers.with_and = number_with_zeros(positive_number(tables, GroupStyle::with_and), "zero");
    numbers.plain = number_with_zeros(positive_number(tables, GroupStyle::plain), "zero");
    numbers.amount = number_with_zeros(positive_number(tables, GroupStyle::amount), "zero");
    numbers.ordinal = number_with_zeros(positive_ordinal(tables), "zeroth");
    numbers.spelled = spelled_digits();
    return numbers;
}

std::string plain_words(const NumberTables &tables, int value) {
    if (value < 1000)
        return tables.plain[static_cast<std::size_t>(value)];
    const int rest = value % 1000;
    return plain_words(tables, value / 1000) + " " + tables.scales.at(1) +
           (rest == 0 ? "" : " " + tables.plain[static_cast<std::size_t>(rest)]);
}

} // namespace classify

namespace {

using namespace classify;

constexpr float kPunctuationCost = 0.3f;
constexpr std::u32string_view kOpeningMarks = U"([{\"'`";
constexpr std::u32string_view kClosingMarks = U".,;:!?)]}\"'`\u2026";

Fst negative_field() {
    return write_field("negative", cross(accept("-"), accept("true")));
}

// cardinal: "12" twelve, "-12" minus twelve, "1,234" with "and", "007" and "12345" digit by digit.
Fst cardinal(const Numbers &n) {
    const Fst small_input =
        any_of({accept("0"), seq({nonzero_digit(), optional(digit()), optional(digit()), optional(digit())})});
    const Fst small = compose(small_input, n.with_and);
    const Fst code_input = any_of({seq({accept("0"), digits()}), seq({digit(), digit(), digit(), digit(), digits()})});
    const Fst code = compose(code_input, n.spelled);
    const Fst grouped = compose(comma_grouped(), n.with_and);
    // A blank-grouped number is one number, not two side by side ("12 500 people").
    const Fst blank_grouped = weighted(compose(digits_grouped_by_blanks(), n.with_and), -0.001f);
    const Fst signed_value = compose(any_of({digits_maybe_grouped(), digits_grouped_by_blanks()}), n.with_and);
    // "3-2", "10-20": a score or a range, "three to two"; "7 14 21": a list, "seven, fourteen, twenty one".
    const Fst range = seq({small, cross(one_of(U"-\u2013"), accept(" to ")), small});
    const Fst list = seq({small, plus(seq({cross(plus(accept(" ")), accept(", ")), small})),
                          cross(plus(accept(" ")), accept(", ")), small});
    const Fst unsigned_fields = write_field("integer", any_of({small, code, grouped, blank_grouped, range, list}));
    const Fst negative_fields = seq({negative_field(), write_field("integer", signed_value)});
    return write_record("cardinal", union_of({&unsigned_fields, &negative_fields}));
}

// The ordinal suffix that matches the last digits, and the ones that do not.
struct SuffixedNumbers {
    Fst matching;
    Fst other;
};

SuffixedNumbers suffixed_numbers() {
    const Fst any = star(digit());
    const Fst not_teen = optional(seq({any, chars("[02-9]")}));
    const Fst teen = seq({any, accept("1"), chars("[1-3]")});
    const Fst matching =
        any_of({seq({not_teen, accept("1st")}), seq({not_teen, accept("2nd")}), seq({not_teen, accept("3rd")}),
                seq({any, chars("[04-9]"), accept("th")}), seq({teen, accept("th")})});
    const Fst other = any_of({seq({any, chars("[02-9]"), accept("st")}), seq({any, accept("11st")}),
                              seq({any, chars("[013-9]"), accept("nd")}), seq({any, accept("12nd")}),
                              seq({any, chars("[0124-9]"), accept("rd")}), seq({any, accept("13rd")}),
                              seq({not_teen, chars("[1-3]"), accept("th")})});
    return {matching, other};
}

// ordinal: "21st" twenty first; a suffix that does not match is spoken as written ("21th").
Fst ordinal(const Numbers &n) {
    const SuffixedNumbers suffixed = suffixed_numbers();
    const Fst suffix = any_of({accept("st"), accept("nd"), accept("rd"), accept("th")});
    const Fst matching = compose(suffixed.matching, seq({n.ordinal, erase(suffix)}));
    // A suffix that does not match: up to 99 the number and the suffix, above it digit by digit.
    const Fst small = seq({compose(seq({zeros(), digit(), optional(digit())}), n.plain), insert(" "), suffix});
    const Fst large =
        seq({compose(seq({zeros(), nonzero_digit(), digit(), digits()}), n.spelled), insert(" "), suffix});
    const Fst wrong = compose(suffixed.other, any_of({small, large}));
    // Commas may group the digits; the suffix is checked on the digits alone.
    const Fst read = compose(seq({digits_maybe_grouped(), suffix}), any_of({matching, wrong}));
    return write_record("ordinal", write_field("integer", read));
}

Fst scale_words(const std::filesystem::path &path) {
    return string_map(read_string_map_rows(path));
}

// decimal: "3.14", "-.5", "1.5 million", "2 M": the integer part, then "point" and the digits.
Fst decimal(const Numbers &n, const std::filesystem::path &source_folder) {
    const Fst integer_part = write_field("integer_part", any_of({n.plain, compose(digits_grouped_by(","), n.plain)}));
    const Fst fractional_part = seq({erase("."), write_field("fractional_part", compose(digits(), n.spelled))});
    const Rows scale_rows = read_rows(data(source_folder, "decimal_scales.tsv"));
    std::vector<Fst> word_scales, letter_scales;
    for (const auto &row : scale_rows)
        (row[0].size() == 1 ? letter_scales : word_scales).push_back(accept(row[0]));
    // A scale word may follow the number directly; a scale letter needs a blank before it.
    const Fst quantity = write_field("quantity", any_of({seq({optional(erase(" ")), any_of(word_scales)}),
                                                         seq({erase(" "), any_of(letter_scales)})}));
    const Fst pointed = seq({optional(negative_field()), optional(integer_part), fractional_part, optional(quantity)});
    const Fst scaled_whole = seq({optional(negative_field()), integer_part, quantity});
    return write_record("decimal", union_of({&pointed, &scaled_whole}));
}

Fst ordinal_suffix_any_case() {
    return any_of({seq({chars("[sS]"), chars("[tT]")}), seq({chars("[nN]"), chars("[dD]")}),
                   seq({chars("[rR]"), chars("[dD]")}), seq({chars("[tT]"), chars("[hH]")})});
}

} // namespace

// "3/4" three quarters, "1/8th" one eighth, "5/1" five over one, "1 1/2" one and a half: as the fields
// of a fraction record, or as its spoken words ("one and a half").
FractionReadings classify::fraction_readings(const Numbers &n, bool as_words) {
    const auto field = [as_words](std::string_view name, const Fst &words) {
        return as_words ? words : write_field(name, words);
    };
    // A minus before zero is not spoken.
    const Fst minus = cross(accept("-"), accept("minus "));
    const Fst signed_plain =
        any_of({n.plain, seq({minus, compose(seq({zeros(), nonzero_digit(), star(digit())}), n.plain)}),
                seq({erase("-"), zero_words("zero")})});
    const Fst one = seq({zeros(), accept("1")});
    const Fst not_one = any_of({seq({accept("-"), digits()}), seq({zeros(), chars("[2-9]"), star(digit())}),
                                seq({zeros(), accept("1"), digits()}), plus(accept("0"))});
    const Fst numerator_one = field("numerator", cross(one, accept("one")));
    const Fst numerator_other = field("numerator", compose(not_one, signed_plain));
    const Fst numerator_a = field("numerator", cross(one, accept("a")));
    const Fst suffix = optional(erase(ordinal_suffix_any_case()));

    auto denominator = [&](const Fst &input, std::string_view words) {
        return field("denominator", seq({cross(input, accept(words)), suffix}));
    };
    const Fst one_denominator = denominator(one, "over one");
    const std::array<std::array<const char *, 2>, 3> small_words = {
        {{"half", "halves"}, {"third", "thirds"}, {"quarter", "quarters"}}};
    std::vector<Fst> singular, plural;
    for (int d = 2; d <= 4; ++d) {
        const Fst input = seq({zeros(), accept(std::to_string(d))});
        singular.push_back(denominator(input, small_words[d - 2][0]));
        plural.push_back(denominator(input, small_words[d - 2][1]));
    }
    const Fst other_input =
        any_of({plus(accept("0")), seq({zeros(), chars("[5-9]")}), seq({zeros(), nonzero_digit(), digits()})});
    const Fst ordinal_other = any_of({seq({compose(other_input, n.ordinal), suffix}),
                                      seq({minus, compose(seq({zeros(), nonzero_digit(), star(digit())}), n.ordinal)}),
                                      seq({erase("-"), zero_words("zeroth")})});
    const Fst ordinal_singular = field("denominator", ordinal_other);
    const Fst ordinal_plural = field("denominator", seq({ordinal_other, insert("s")}));
    // Fields are spoken apart by the verbalizer; words need their own blank.
    const Fst slash = as_words ? cross(accept("/"), accept(" ")) : erase("/");

    const Fst any_numerator = union_of({&numerator_one, &numerator_other});
    FractionReadings readings;
    readings.simple =
        any_of({seq({any_numerator, slash, one_denominator}), seq({numerator_one, slash, any_of(singular)}),
                seq({numerator_other, slash, any_of(plural)}), seq({numerator_one, slash, ordinal_singular}),
                seq({numerator_other, slash, ordinal_plural})});
    // A mixed number: the whole part, one blank, then the fraction; one half is "a half".
    const Fst half = seq({numerator_a, slash, denominator(seq({zeros(), accept("2")}), "half")});
    const Fst mixed_fraction = any_of(
        {seq({any_numerator, slash, one_denominator}), half,
         seq({numerator_one, slash, any_of({singular[1], singular[2]})}), seq({numerator_other, slash, any_of(plural)}),
         seq({numerator_one, slash, ordinal_singular}), seq({numerator_other, slash, ordinal_plural})});
    const Fst whole_part = field("integer_part", signed_plain);
    readings.mixed = seq({whole_part, as_words ? cross(accept(" "), accept(" and ")) : erase(" "), mixed_fraction});
    return readings;
}

namespace {

Fst fraction(const Numbers &n) {
    const FractionReadings readings = fraction_readings(n, false);
    return write_record("fraction", union_of({&readings.simple, &readings.mixed}));
}

// money: "$3.50" three dollars fifty cents, "£1" one pound, "$5 million", "$1.5M", "$20/hr",
// "$3.505" three point five zero five dollars.
Fst money(const Numbers &n, const std::filesystem::path &source_folder) {
    const Rows currencies = read_rows(data(source_folder, "currencies.tsv"));
    const Fst scales = scale_words(data(source_folder, "money_scales.tsv"));
    const Fst rates = scale_words(data(source_folder, "rate_units.tsv"));

    const Fst one = seq({zeros(), accept("1")});
    const Fst zero_major = any_of({accept(""), plus(accept("0"))});
    const Fst other_major_input = any_of(
        {seq({zeros(), chars("[2-9]"), star(chars("[0-9,]"))}), seq({zeros(), accept("1"), plus(chars("[0-9,]"))})});
    const Fst amount = compose(digits_maybe_grouped(), n.amount);
    const Fst other_major = compose(other_major_input, amount);

    // Cents: one or two significant digits after the point ("5" and "50" are fifty, "05" five);
    // trailing zeros are not spoken. More digits make a decimal amount of the major unit.
    const Fst minor_value =
        any_of({seq({nonzero_digit(), insert("0"), erase(zeros())}), seq({digit(), nonzero_digit(), erase(zeros())})});
    const Fst minor_one = seq({accept("01"), zeros()});
    const Fst minor_other_input =
        any_of({seq({nonzero_digit(), zeros()}), seq({nonzero_digit(), nonzero_digit(), zeros()}),
                seq({accept("0"), chars("[2-9]"), zeros()})});
    const Fst minor_other = compose(compose(minor_other_input, minor_value), n.amount);
    const Fst minor_zero = plus(accept("0"));
    const Fst long_minor = compose(seq({digit(), digit(), star(digit()), nonzero_digit(), zeros()}), n.spelled);
    const Fst grouped_plain = compose(digits_maybe_grouped(), n.plain);
    const Fst digits_plain = compose(digits(), n.plain);
    const Fst digits_spelled = compose(digits(), n.spelled);

    std::vector<Fst> branches;
    for (const auto &row : currencies) {
        if (row.size() != 5)
            throw std::runtime_error("currencies.tsv: expected five columns");
        const Fst prefix = seq({erase(row[0]), optional(erase(" "))});
        const Fst maj_one = write_field("currency_maj", insert(row[1]));
        const Fst maj_other = write_field("currency_maj", insert(row[2]));
        const Fst min_one = write_field("currency_min", insert(row[3]));
        const Fst min_other = write_field("currency_min", insert(row[4]));
        const Fst major_part = any_of({seq({write_field("integer_part", cross(one, accept("one"))), maj_one}),
                                       seq({write_field("integer_part", other_major), maj_other})});
        const Fst minor_part = any_of({seq({write_field("fractional_part", cross(minor_one, accept("one"))), min_one}),
                                       seq({write_field("fractional_part", minor_other), min_other})});
        const Fst point = erase(".");
        const Fst whole = any_of({major_part, seq({write_field("integer_part", zero_words("zero")), maj_other})});
        const Fst cents_only = seq({erase(zero_major), point, minor_part});
        const Fst major_and_cents = seq({major_part, point, minor_part});
        const Fst major_no_cents = seq({major_part, point, erase(minor_zero)});
        const Fst zero =
            seq({write_field("integer_part", cross(seq({zero_major, accept("."), minor_zero}), accept("zero"))),
                 maj_other});
        const Fst spelled_minor = write_field("fractional_part", long_minor);
        const Fst decimal_amount =
            any_of({seq({point, spelled_minor, maj_other}),
                    seq({write_field("integer_part", amount), point, spelled_minor, maj_other})});
        const Fst scale_number = any_of(
            {write_field("integer_part", grouped_plain),
             seq({write_field("integer_part", digits_plain), point, write_field("fractional_part", digits_spelled)})});
        const Fst scaled = seq({scale_number, optional(erase(" ")), write_field("quantity", scales), maj_other});
        const Fst amount_forms =
            any_of({whole, cents_only, major_and_cents, major_no_cents, zero, decimal_amount, scaled});
        const Fst rate = seq({erase("/"), write_field("units", seq({insert("per "), rates}))});
        branches.push_back(seq({prefix, amount_forms, optional(rate), write_order_marker()}));
    }
    return write_record("money", any_of(branches));
}

Fst nonblank_character() {
    return chars("[^[:White_Space:]]");
}

Fst name_token(const Fst &word, float cost) {
    return weighted(write_name_token(word), cost);
}

} // namespace

Fst build_classifier(const std::filesystem::path &source_folder) {
    const Numbers numbers = build_numbers(source_folder);
    // Where two classes read the same words, the one the rule-based engine tries first is cheaper.
    const Fst classes = optimize(
        any_of({weighted(money(numbers, source_folder), 0.10f), weighted(measure(numbers, source_folder), 0.11f),
                weighted(date(numbers, source_folder), 0.12f), weighted(time(numbers, source_folder), 0.13f),
                weighted(fraction(numbers), 0.14f), weighted(electronic(numbers, source_folder), 0.15f),
                weighted(telephone(numbers), 0.16f), weighted(ordinal(numbers), 0.17f),
                weighted(decimal(numbers, source_folder), 0.18f), weighted(cardinal(numbers), 0.2f)}));
    // Opening marks before a class token and closing marks after it are tokens of their own.
    const Fst opening = name_token(plus(one_of(kOpeningMarks)), kPunctuationCost);
    const Fst closing = name_token(plus(one_of(kClosingMarks)), kPunctuationCost);
    const Fst class_word = seq({optional(opening), classes, optional(closing)});
    const Fst name = name_token(plus(nonblank_character()), kNameCost);
    // Marks around words read in context cost next to nothing: "(Dr. Smith)," is read as "Dr. Smith" is.
    const Fst in_context =
        with_marks(words_in_context(numbers, source_folder), kOpeningMarks, kClosingMarks, kContextMarkCost);
    // Each token reads its first byte before writing its tags, so a text's composition follows
    // only the classes that byte can start.
    const Fst token = read_first_then_write(union_of({&class_word, &name, &in_context}));
    const Fst separator = erase(plus(blank()));
    const Fst edges = star(erase(blank()));
    // The frame is left undeterminized: determinizing names against every class costs minutes.
    Fst sentence = seq({edges, token, star(seq({separator, token})), edges});
    ::fst::RmEpsilon(&sentence);
    return sentence;
}

} // namespace dictel::grammars::en
