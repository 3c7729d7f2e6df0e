#pragma once

// What the English classifier's sources share: table reading, the number readers and the class
// builders. Every class builder returns a `write_record` of its class.
#include "toolkit/Fst.hpp"

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dictel::grammars::en::classify {

using Rows = std::vector<std::vector<std::string>>;

// The cost of a word passed through as written.
inline constexpr float kNameCost = 1.0f;

std::filesystem::path data(const std::filesystem::path &source_folder, const char *name);
// Tab-separated rows of any width; blank lines and "#" comments skipped.
Rows read_rows(const std::filesystem::path &path);

Fst seq(std::vector<Fst> parts);
Fst any_of(const std::vector<Fst> &parts);
Fst chars(const char *pattern);
// Exactly the characters listed.
Fst one_of(std::u32string_view listed);
// Exactly the ASCII text, each letter in either case.
Fst any_case(std::string_view text);
Fst nonzero_digit();
Fst digits();
Fst zeros();
// Digits with commas between groups of three ("1,234"), the commas removed, or without commas.
Fst digits_maybe_grouped();

struct NumberTables {
    std::array<std::string, 1000> plain;    // "one hundred twenty three"
    std::array<std::string, 1000> with_and; // "one hundred and twenty three"
    std::array<std::string, 1000> ordinal;  // "one hundred twenty third"
    std::map<int, std::string> scales;      // 1 -> "thousand", ...
};

// Digit strings to words; leading zeros are not spoken and all zeros are "zero" ("zeroth").
struct Numbers {
    NumberTables tables;
    Fst with_and; // "one hundred and five"
    Fst plain;    // "one hundred five"
    Fst amount;   // amounts of money: "one thousand and five"
    Fst ordinal;  // "one hundred fifth"
    Fst spelled;  // digit by digit
};

Numbers build_numbers(const std::filesystem::path &source_folder);

// The words of a number below one million, without "and" ("twelve thousand three hundred four").
std::string plain_words(const NumberTables &tables, int value);

// Fractions ("3/4") and mixed numbers ("1 1/2"), as the fields of a fraction record or as spoken words.
struct FractionReadings {
    Fst simple;
    Fst mixed;
};
FractionReadings fraction_readings(const Numbers &numbers, bool as_words);

Fst date(const Numbers &numbers, const std::filesystem::path &source_folder);
Fst time(const Numbers &numbers, const std::filesystem::path &source_folder);
Fst measure(const Numbers &numbers, const std::filesystem::path &source_folder);
Fst telephone(const Numbers &numbers);
// Two groups of four digits that are both years ("2019 2020") read as the code a label before them names
// ("Card 2019 2020"), as a telephone record.
Fst code_after_label(const Numbers &numbers);
// A line's two groups joined by one point ("0493.3267", "555.1234"), which alone are a decimal, read as
// the line's digits that a telephone word before them names ("Cell 0493.3267"), as a telephone record.
Fst line_joined_by_a_point(const Numbers &numbers);
Fst electronic(const Numbers &numbers, const std::filesystem::path &source_folder);
// Abbreviations and roman numerals read by the word beside them, as plain tokens of the spoken words.
Fst words_in_context(const Numbers &numbers, const std::filesystem::path &source_folder);

} // namespace dictel::grammars::en::classify
