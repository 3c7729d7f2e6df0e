/*
 * Turns written numbers into cardinal, decimal, fraction and telephone records, and speaks such
 * records again. A language supplies two readers, one for whole values and one for single digits,
 * and the functions here decide by the shape of the digits which of them applies. That choice is
 * made by composing a shape in front of a reader, so text of another shape finds no path. The
 * record functions wrap the resulting words in fields, and the verbalizer removes the tags and
 * adds the words for sign, point and fraction.
 */
#include "UnspacedNumbers.hpp"

#include "Builders.hpp"
#include "CharClasses.hpp"
#include "NumberGroups.hpp"
#include "Tags.hpp"
#include "UnspacedText.hpp"

#include <string>
#include <utility>
#include <vector>

namespace dictel::grammars::unspaced {

namespace {

// Must agree with the longest number that NumberWords::positive reads: integer_words sends
// anything longer to the digit reading.
constexpr int kLongestNumber = 16;

Fst nonzero_digit() {
    return characters("[1-9]");
}

// "1,234,567" with the commas removed.
Fst comma_grouped() {
    // One to three digits, then at least one group of exactly three: "1,234" is read, "12,34" is
    // not. Numbers without a comma are left to the plain digit run in value_words.
    const Fst lead = concat(std::vector<Fst>{nonzero_digit(), optional(digit()), optional(digit())});
    const Fst group = concat(std::vector<Fst>{erase(","), repeat(digit(), 3)});
    return concat(std::vector<Fst>{lead, plus(group)});
}

// Digits that name rather than count, read one by one: a mobile number ("13812345678", eleven digits
// from "13" to "19") and any run of eleven digits or more, written without separators, that does not
// end in four zeros (a round "100000000000" is still an amount).
Fst identifier_digits() {
    const Fst mobile = concat(std::vector<Fst>{accept("1"), characters("[3-9]"), repeat(digit(), 9)});
    const Fst long_run = concat(std::vector<Fst>{repeat(digit(), 11), star(digit())});
    const Fst round = concat(std::vector<Fst>{star(digit()), accept("0000")});
    // Round numbers are taken out of the long runs only, so "13800000000" is still a mobile number
    // although it ends in zeros, while "100000000000" matches neither shape.
    return union_of(std::vector<Fst>{mobile, without(long_run, round)});
}

// The spoken value of a decimal number: integer, point, digits.
Fst decimal_words(const NumberWords &words, std::string_view point) {
    return concat(std::vector<Fst>{value_words(words), cross(".", point), digit_words(words)});
}

Fst optional_sign() {
    return optional(negative_field());
}

} // namespace

Fst value_words(const NumberWords &words) {
    // The commas are gone before `positive` sees the digits, so "1,234" and "1234" get the same
    // words. A leading zero finds no path in `positive`, which is why "0" is added separately.
    const Fst value = compose(union_of(std::vector<Fst>{plus(digit()), comma_grouped()}), words.positive);
    return union_of(std::vector<Fst>{value, compose(accept("0"), words.digit)});
}

Fst digit_words(const NumberWords &words) {
    return plus(words.digit);
}

// Splits integers into two readings that must not overlap, or one text would have two outputs of
// equal cost. "007" goes to `code` by its leading zero and "13812345678" as an identifier; "0" has
// no digit after the zero and goes to `amount`.
Fst integer_words(const NumberWords &words) {
    const Fst leading_zero = concat(std::vector<Fst>{accept("0"), plus(digit())});
    // Catches seventeen digits and more that end in four zeros too, which the identifier shape
    // leaves out and `positive` cannot read.
    const Fst long_number = concat(std::vector<Fst>{repeat(digit(), kLongestNumber + 1), star(digit())});
    const Fst identifier = identifier_digits();
    const Fst code = compose(union_of(std::vector<Fst>{leading_zero, long_number, identifier}), digit_words(words));
    // Identifiers have to be subtracted here because an eleven-digit number is also within the
    // range of `positive`. With commas, as in "13,812,345,678", it is no identifier and stays an
    // amount.
    const Fst amount = compose(without(star(characters("[0-9,]")), identifier), value_words(words));
    return optimize(union_of(std::vector<Fst>{amount, code}));
}

Fst dashed_telephone_record(const NumberWords &words, std::string_view dash) {
    // A zero and one to four more digits, so "03" and "010" both fit.
    const Fst area_code =
        concat(std::vector<Fst>{accept("0"), digit(), optional(digit()), optional(digit()), optional(digit())});
    const Fst mobile_start = concat(std::vector<Fst>{accept("1"), characters("[3-9]"), digit()});
    const Fst first = compose(union_of(std::vector<Fst>{area_code, mobile_start}), digit_words(words));
    const Fst group = compose(concat(std::vector<Fst>{digit(), plus(digit())}), digit_words(words));
    const Fst more = concat(std::vector<Fst>{cross("-", dash), group});
    // Two to four groups in all. The strict first group keeps other dashed numbers out:
    // "2024-10-12" starts with neither an area code nor a mobile number.
    const Fst dashed = concat(std::vector<Fst>{first, more, optional(more), optional(more)});
    // Blanks between the groups are kept: "138 1234 5678", "010 1234 5678".
    const Fst four = compose(repeat(digit(), 4), digit_words(words));
    const Fst three_or_four =
        compose(concat(std::vector<Fst>{repeat(digit(), 3), optional(digit())}), digit_words(words));
    const Fst mobile =
        concat(std::vector<Fst>{compose(mobile_start, digit_words(words)), accept(" "), four, accept(" "), four});
    // A third group must have four digits, so "0120 123 456" is not read here; it needs a
    // telephone word before it, see labelled_telephone.
    const Fst landline = concat(std::vector<Fst>{compose(area_code, digit_words(words)), accept(" "), three_or_four,
                                                 optional(concat(std::vector<Fst>{accept(" "), four}))});
    const Fst of_four = compose(groups_of_four_digits(), star(union_of(std::vector<Fst>{words.digit, accept(" ")})));
    return write_record("cardinal",
                        write_field("integer", union_of(std::vector<Fst>{dashed, mobile, landline, of_four})));
}

// The label allows looser groups than dashed_telephone_record: any two to five digits, with no
// check on how the first group starts.
Fst labelled_telephone(const NumberWords &words, const telephone_words::UnspacedWords &telephone) {
    const auto any_word = [](const std::vector<std::string> &list) {
        std::vector<Fst> accepted;
        for (const std::string &word : list)
            accepted.push_back(accept(word));
        return union_of(accepted);
    };
    const Fst label = name(
        concat(std::vector<Fst>{star(other_character()), any_word(telephone.labels), star(any_word(telephone.links))}));
    const Fst group = compose(concat(std::vector<Fst>{digit(), digit(), optional(digit()), optional(digit()),
                                                      optional(digit())}),
                              digit_words(words));
    const Fst more = concat(std::vector<Fst>{plus(accept(" ")), group});
    const Fst groups = concat(std::vector<Fst>{group, more, optional(more), optional(more)});
    // either_width wraps the groups alone, so full-width digits are converted while the label
    // keeps its characters. It lets blanks through, which the groups depend on.
    const Fst number = write_record("cardinal", write_field("integer", either_width(groups)));
    return concat(std::vector<Fst>{label, with_separator_names_after(weighted(number, kClassCost))});
}

Fst negative_field() {
    return write_field("negative", cross("-", "true"));
}

Fst cardinal_record(const NumberWords &words) {
    const Fst fields = concat(std::vector<Fst>{optional_sign(), write_field("integer", integer_words(words))});
    return write_record("cardinal", fields);
}

Fst decimal_record(const NumberWords &words) {
    // Digits are needed on both sides of the point. The integer part is read as a value and the
    // rest digit by digit, so "3.14" gives the words for 3 and then those for 1 and 4; "007.5" is
    // not read.
    const Fst fields = concat(std::vector<Fst>{optional_sign(), write_field("integer_part", value_words(words)),
                                               erase("."), write_field("fractional_part", digit_words(words))});
    return write_record("decimal", fields);
}

Fst fraction_record(const NumberWords &words) {
    // Uses `positive` directly instead of value_words, which would let "0" through; comma groups
    // are not read here either.
    const Fst denominator = compose(plus(digit()), words.positive);
    const Fst fields = concat(std::vector<Fst>{optional_sign(), write_field("numerator", value_words(words)),
                                               erase("/"), write_field("denominator", denominator)});
    return write_record("fraction", fields);
}

Fst percent_record(const NumberWords &words, std::string_view hundred, std::string_view point) {
    const Fst number = union_of(std::vector<Fst>{value_words(words), decimal_words(words, point)});
    // The denominator reads no input, so it can be written ahead of the number although "%" comes
    // last. This is already the order in which the verbalizer speaks a fraction.
    const Fst fields = concat(std::vector<Fst>{optional_sign(), write_field("denominator", insert(hundred)),
                                               write_field("numerator", number), erase("%")});
    return write_record("fraction", fields);
}

Fst verbalizer(std::string_view minus, std::string_view point, std::string_view fraction_of) {
    const Fst spoken = star(characters("[^\"]"));
    auto field = [&](std::string_view name, std::string_view before = "") {
        return read_field(name, concat(std::vector<Fst>{insert(before), spoken}));
    };
    // Undoes negative_field: the value "true" becomes the word for minus.
    const Fst negative = read_field("negative", cross("true", minus));
    std::vector<Fst> records{read_name_token(plus(any_character())),
                             read_record_in_spoken_order("ordinal", {field("integer")})};
    // Fields stand in spoken order, and the joining word belongs to the second field: numerator 3
    // and denominator 4 are spoken as 4, `fraction_of`, 3. fraction_record writes the numerator
    // first, so its records match after their fields are reordered.
    const std::vector<std::pair<const char *, std::vector<Fst>>> signed_records = {
        {"cardinal", {field("integer")}},
        {"decimal", {field("integer_part"), field("fractional_part", point)}},
        {"fraction", {field("denominator"), field("numerator", fraction_of)}},
    };
    // Each class is added twice, without and with the sign as its first field, so `minus` is
    // spoken before everything else in the record.
    for (const auto &[class_name, fields] : signed_records) {
        records.push_back(read_record_in_spoken_order(class_name, fields));
        std::vector<Fst> with_sign{negative};
        with_sign.insert(with_sign.end(), fields.begin(), fields.end());
        records.push_back(read_record_in_spoken_order(class_name, with_sign));
    }
    return optimize(union_of(records));
}

} // namespace dictel::grammars::unspaced
