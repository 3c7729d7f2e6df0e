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

// Digits without a leading zero, up to twelve: `below_million` reads 1..999999, `below_million_padded`
// six digits but "000000"; `millions` and `milliards` speak the group before their scale, scale word
// included ("eine Million", "deux millions"). Scales are joined by a blank.
Fst scaled_number(const Fst &below_million, const Fst &below_million_padded, const GroupSpeller &millions,
                  const GroupSpeller &milliards);

} // namespace dictel::grammars
