#pragma once

#include "Fst.hpp"

#include <array>
#include <functional>
#include <string>

// Numbers read in groups of four digits, each group followed by its unit, as Mandarin ("万", "亿") and
// Japanese ("万", "億", "兆") read them.
namespace dictel::grammars {

// Where a digit other than zero stands.
struct DigitPlace {
    int digit;            // 1..9
    int place;            // in its group: 3 thousands, 2 hundreds, 1 tens, 0 ones
    bool starts_number;   // no digit of the number was said before it
    bool after_zeros;     // zeros stand between it and the digit said before it (a group of zeros too)
    bool group_has_unit;  // a unit follows its group ("万", ...)
};

struct GroupsOfFour {
    // The words of a digit other than zero with its place word ("三百", "两千", "零一十"); zeros say
    // nothing of their own.
    std::function<std::string(const DigitPlace &)> digit_words;
    // The unit of each group, from the last one: "", "万", "亿", and the unit of the fourth.
    std::array<std::string, 4> units;
    // Said for a group of zeros after a higher group (Mandarin keeps the "亿" of "一万亿").
    std::array<std::string, 4> units_of_zeros;
};

// Reads 1 to 16 digits without a leading zero and writes their words.
Fst groups_of_four(const GroupsOfFour &speech);

} // namespace dictel::grammars
