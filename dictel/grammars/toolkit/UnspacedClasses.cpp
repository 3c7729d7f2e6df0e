/*
 * Provides number ranges, calendar pairs and record readers for text written without blanks. The
 * range builders accept numbers as written, and composing them in front of a language's reading
 * limits what that reading takes without changing its words. The verbalizer helpers build on the
 * field and record readers of the tag toolkit and add no blank of their own.
 */
#include "UnspacedClasses.hpp"

#include "Builders.hpp"
#include "CharClasses.hpp"
#include "Tags.hpp"
#include "UnspacedText.hpp"

#include <string>
#include <vector>

namespace dictel::grammars::unspaced {

namespace {

struct MonthLength {
    std::vector<int> months;
    int days;
};

Fst written_of(const std::vector<int> &numbers) {
    std::vector<Fst> forms;
    for (int number : numbers)
        forms.push_back(written_numbers(number, number));
    return union_of(forms);
}

Fst repeat_digits(std::size_t times) {
    return concat(std::vector<Fst>(times, digit()));
}

} // namespace

Fst either_width_anywhere(const Fst &reading) {
    // Characters that are no number characters pass unchanged; either_width maps the others.
    const Fst others = characters("[^0-9\\-+.,/%:\\uFF10-\\uFF19\\uFF0D\\uFF0B\\uFF0E\\uFF0F\\uFF05\\u2212]");
    // The starred set copies ASCII number characters, so either_width does nothing here but
    // convert: "２０" has become "20" before `reading` sees it.
    const Fst widths = either_width(star(characters("[0-9\\-+.,/%:]")));
    return optimize(compose(star(union_of(std::vector<Fst>{widths, others})), reading));
}

Fst written_numbers(int first, int last) {
    std::vector<Fst> forms;
    for (int number = first; number <= last; ++number) {
        forms.push_back(accept(std::to_string(number)));
        // 3 is accepted as "3" and "03", 12 as "12" alone.
        if (number < 10)
            forms.push_back(accept("0" + std::to_string(number)));
    }
    return optimize(union_of(forms));
}

// `last` must be at least 1. For 31 the forms are "31" itself, [1-9] for the shorter length, [1-2]
// and any digit for 10 to 29, and "3" followed by "0" for 30.
Fst numbers_up_to(int last) {
    // Shorter numbers, then numbers as long as `last` that first fall below it at one digit.
    const std::string limit = std::to_string(last);
    // `bound` must lie above the lowest digit allowed at its place, which the caller checks;
    // otherwise the range would be reversed. The first digit starts at 1 to keep out leading
    // zeros.
    const auto digits_below = [](char bound, bool first) {
        const char lowest = first ? '1' : '0';
        const char highest = static_cast<char>(bound - 1);
        return lowest == highest ? accept(std::string(1, lowest))
                                 : characters(std::string("[") + lowest + "-" + highest + "]");
    };
    std::vector<Fst> forms{accept(limit)};
    for (std::size_t length = 1; length < limit.size(); ++length)
        forms.push_back(concat(std::vector<Fst>{characters("[1-9]"), repeat_digits(length - 1)}));
    // A digit already at its lowest has nothing below it and adds no form: for 12 the first place
    // is skipped, and 10 and 11 come from the second.
    for (std::size_t at = 0; at < limit.size(); ++at)
        if (limit[at] > (at == 0 ? '1' : '0'))
            forms.push_back(concat(std::vector<Fst>{accept(limit.substr(0, at)), digits_below(limit[at], at == 0),
                                                    repeat_digits(limit.size() - at - 1)}));
    return optimize(union_of(forms));
}

Fst without_leading_zero(const Fst &words) {
    return concat(std::vector<Fst>{optional(erase("0")), words});
}

// The pairs are split by month length because month and day cannot be checked apart: 2 and 30 are
// both valid alone, but February is joined to the days 1 to 29 only. No year is known here, so the
// 29th is accepted for any year.
Fst month_then_day(const Fst &month, const Fst &between, const Fst &day) {
    const std::vector<MonthLength> lengths = {{{1, 3, 5, 7, 8, 10, 12}, 31}, {{4, 6, 9, 11}, 30}, {{2}, 29}};
    std::vector<Fst> pairs;
    for (const MonthLength &length : lengths)
        pairs.push_back(concat(std::vector<Fst>{compose(written_of(length.months), month), between,
                                                compose(written_numbers(1, length.days), day)}));
    return union_of(pairs);
}

// Projecting to the input drops the words that `shape` would write, so the name holds the text as
// it was read.
Fst kept_as_written(const Fst &shape) {
    return name(project_input(shape));
}

Fst spoken_field(std::string_view name, std::string_view before) {
    return read_field(name, concat(std::vector<Fst>{insert(before), star(characters("[^\"]"))}));
}

// Making each field optional in one chain covers all subsets of the fields without a record for
// each; their order stays fixed.
Fst record_of_optional_fields(std::string_view class_name, const std::vector<Fst> &fields) {
    std::vector<Fst> optional_fields;
    for (const Fst &field : fields)
        optional_fields.push_back(optional(field));
    return read_record_in_spoken_order(class_name, optional_fields);
}

} // namespace dictel::grammars::unspaced
