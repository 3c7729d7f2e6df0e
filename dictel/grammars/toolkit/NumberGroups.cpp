/*
 * Assembles acceptors and transducers for digit groups out of smaller ones. Some take the
 * separators out of written numbers, some recognise digit groups apart by blanks, and others turn
 * digits into words. For words, a speller feeds group_map, and scaled_number chains its one-group
 * transducers by scale, handling groups of zeros itself because group_map has no path for them.
 */
#include "NumberGroups.hpp"

#include "Builders.hpp"
#include "CharClasses.hpp"
#include "StringMap.hpp"

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace dictel::grammars {

GroupWords read_group_words(const std::filesystem::path &path) {
    GroupWords words;
    // A later row for the same value replaces the earlier one.
    for (const auto &row : read_string_map_rows(path)) {
        const int value = std::stoi(row.input);
        if (value >= 0 && value < 1000)
            words[static_cast<std::size_t>(value)] = row.output;
    }
    // An empty string marks a missing value, so a row with empty words fails here as well.
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i].empty())
            throw std::runtime_error(path.string() + ": no words for " + std::to_string(i));
    return words;
}

Fst group_map(const GroupSpeller &words, bool padded) {
    std::vector<StringMapRow> rows;
    // Zero is left out, so padded input reads 7 as "007" but rejects "000".
    for (int value = 1; value < 1000; ++value) {
        std::string input = std::to_string(value);
        if (padded)
            input = std::string(3 - input.size(), '0') + input;
        rows.push_back({input, words(value), 0.0f});
    }
    return string_map(rows);
}

Fst repeat(const Fst &fst, int times) {
    return concat(std::vector<Fst>(static_cast<std::size_t>(times), fst));
}

Fst digits_grouped_by(std::string_view separator) {
    const Fst lead = concat(std::vector<Fst>{characters("[1-9]"), optional(digit()), optional(digit())});
    // At least one separator is required: "1.234" becomes "1234", while a plain "123" is not
    // accepted.
    return concat(std::vector<Fst>{lead, plus(concat(std::vector<Fst>{erase(separator), repeat(digit(), 3)}))});
}

Fst digits_grouped_by_blanks() {
    const Fst gap = erase(characters(std::vector<CodePointRange>{{U' ', U' '}, {0xA0, 0xA0}, {0x202F, 0x202F}}));
    const Fst group = concat(std::vector<Fst>{gap, repeat(digit(), 3)});
    // The zero stays in the output and only the blank goes. "150 000" gets through by this group;
    // "101 102 103" has no such group and is rejected.
    const Fst zero_led = concat(std::vector<Fst>{gap, accept("0"), digit(), digit()});
    const Fst short_lead = concat(std::vector<Fst>{characters("[1-9]"), optional(digit())});
    const Fst long_lead = concat(std::vector<Fst>{characters("[1-9]"), digit(), digit()});
    return union_of(std::vector<Fst>{concat(std::vector<Fst>{short_lead, plus(group)}),
                                     concat(std::vector<Fst>{long_lead, star(group), zero_led, star(group)})});
}

Fst years_side_by_side() {
    const Fst year = union_of(std::vector<Fst>{concat(std::vector<Fst>{accept("1"), repeat(digit(), 3)}),
                                               concat(std::vector<Fst>{accept("20"), repeat(digit(), 2)})});
    return concat(std::vector<Fst>{year, accept(" "), year});
}

namespace {

// Groups of digits of the given sizes apart by single blanks.
Fst groups(std::initializer_list<int> sizes) {
    std::vector<Fst> parts;
    for (const int size : sizes) {
        if (!parts.empty())
            parts.push_back(accept(" "));
        parts.push_back(repeat(digit(), size));
    }
    return concat(parts);
}

} // namespace

Fst groups_of_four_digits() {
    const Fst shapes =
        union_of(std::vector<Fst>{groups({4, 4}), groups({3, 4, 4}), groups({2, 4, 4}), groups({4, 4, 4, 4})});
    // A group is round when it ends in 0, and only texts made wholly of round groups are taken
    // out: "1990 2000" goes, "4000 1234" stays.
    const Fst round = concat(std::vector<Fst>{plus(digit()), accept("0")});
    const Fst all_round = concat(std::vector<Fst>{round, star(concat(std::vector<Fst>{accept(" "), round}))});
    return without(shapes, union_of(std::vector<Fst>{all_round, years_side_by_side()}));
}

Fst groups_after_telephone_word() {
    return union_of(std::vector<Fst>{years_side_by_side(), three_three_and_four_digits()});
}

Fst three_three_and_four_digits() {
    return groups({3, 3, 4});
}

Fst proper_fractions_to_ten() {
    std::vector<Fst> fractions;
    for (int denominator = 2; denominator <= 10; ++denominator)
        for (int numerator = 1; numerator < denominator; ++numerator)
            fractions.push_back(accept(std::to_string(numerator) + "/" + std::to_string(denominator)));
    return union_of(fractions);
}

Fst scaled_number(const Fst &below_million, const Fst &below_million_padded, const GroupSpeller &millions,
                  const GroupSpeller &milliards) {
    // The blank is written only along with words, so "2000000" ends after its million words
    // without a trailing blank.
    const Fst rest = union_of({erase("000000"), concat(std::vector<Fst>{insert(" "), below_million_padded})});
    const Fst millions_padded =
        union_of({erase("000"), concat(std::vector<Fst>{insert(" "), group_map(millions, true)})});
    const Fst with_millions = concat(std::vector<Fst>{group_map(millions, false), rest});
    const Fst with_milliards = concat(std::vector<Fst>{group_map(milliards, false), millions_padded, rest});
    // Length keeps the branches apart: up to 6 digits, 7 to 9, and 10 to 12. "1000005000" speaks
    // milliards(1), erases "000" and reads "005000" as the rest.
    return optimize(union_of({below_million, with_millions, with_milliards}));
}

} // namespace dictel::grammars
