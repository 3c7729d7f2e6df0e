#pragma once

// Numbers read by groups of three digits, for the grammars of languages that count in thousands,
// millions and milliards. Each language supplies the words of its groups; these functions put the
// groups together.
#include "Fst.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace dictel::grammars {

using GroupWords = std::array<std::string, 1000>;
// The words a group of 1..999 is spoken as in one position of a number.
using GroupSpeller = std::function<std::string(int)>;

// Words of 0..999 from a spell-out table ("value<TAB>words"); fails naming the first value missing.
GroupWords read_group_words(const std::filesystem::path &path);

// Reads 1..999 (without leading zeros, or as exactly three digits when `padded`) and writes its words.
Fst group_map(const GroupSpeller &words, bool padded);

// `fst` `times` times in a row.
Fst repeat(const Fst &fst, int times);

// Digits with `separator` between groups of three ("1.234.567"), the separators removed.
Fst digits_grouped_by(std::string_view separator);

// Digits with a blank (or a no-break one) between groups of three, the blanks removed: "12 500",
// "1 000 000", "150 000". Groups of three after a first group of three are numbers side by side ("Rooms 101
// 102 103") unless a later group starts with a zero, which no number of a list does.
Fst digits_grouped_by_blanks();

// Groups of digits apart by single blanks that name a line or a card rather than count: 9123 4567,
// 138 1234 5678, 55 1234 5678, 4111 1111 1111 1111, as an acceptor. Round numbers in a row ("1990 2000",
// "1000 2000 3000 4000") and two years side by side ("In 2019 2020 we grew") are not among them.
Fst groups_of_four_digits();

// Two groups of four digits that are both years, 1000 to 2099 ("2019 2020"), as an acceptor: years,
// unless a label before them names a code ("Card 2019 2020").
Fst years_side_by_side();

// Groups of digits apart by single blanks that name a line's digits only after a telephone word, as an
// acceptor: two years side by side ("Card 2019 2020") and the groups of three, three and four digits of a
// line's number ("Phone: 867 418 8614"), which some languages read as amounts where nothing names them.
// (Three and four digits are left out: the code would take the first two groups of "524 4181 4696".)
Fst groups_after_telephone_word();

// A line's groups of three, three and four digits apart by single blanks ("867 418 8614"), as an
// acceptor: the line's digits after a telephone noun with no colon ("Nummer", "numéro"), where two
// years side by side stay years ("La ligne 2019 2020").
Fst three_three_and_four_digits();
// "1/2" to "9/10": a numerator below its denominator, the denominator at most ten.
Fst proper_fractions_to_ten();

// Digits without a leading zero, up to twelve: `below_million` reads 1..999999, `below_million_padded`
// six digits but "000000"; `millions` and `milliards` speak the group before their scale, scale word
// included ("eine Million", "deux millions"). Scales are joined by a blank.
Fst scaled_number(const Fst &below_million, const Fst &below_million_padded, const GroupSpeller &millions,
                  const GroupSpeller &milliards);

} // namespace dictel::grammars
