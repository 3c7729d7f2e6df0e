#pragma once

// What the Spanish classifier's sources share: the number readers and the builders of the classes
// that hold a number and a noun, a calendar value or an address. Every class builder returns a
// `write_record` of its class.
#include "toolkit/Fst.hpp"
#include "toolkit/NumberGroups.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace dictel::grammars::es::classify {

std::filesystem::path data(const std::filesystem::path &source_folder, const char *name);

// The form spoken alone: a final "un" is "uno", "veintiún" is "veintiuno".
std::string standalone(std::string words);

// The spoken forms of numbers below one thousand.
struct GroupWords {
    dictel::grammars::GroupWords alone;    // "veintiuno", "doscientos"
    dictel::grammars::GroupWords apocope;  // "veintiún", before a masculine noun and before "mil" and "millones"
    dictel::grammars::GroupWords feminine; // "veintiuna", "doscientas"
};

// Digits without a leading zero (up to twelve) to words, in each agreement.
struct Numbers {
    GroupWords groups;
    Fst alone;    // standalone: "veintiuno", "doscientos mil"
    Fst apocope;  // before a masculine noun: "veintiún"
    Fst feminine; // before a feminine noun: "veintiuna", "doscientas mil"
    Fst spelled;  // digit by digit
};

Numbers build_numbers(const std::filesystem::path &source_folder);

// Digits grouped by threes with ".", with "," or with blanks ("1.234.567", "25 000"), the marks removed.
Fst grouped_thousands();
// Digits grouped by threes with a blank, a no-break space or a narrow no-break space, the blanks removed.
Fst grouped_by_blanks();
// `negative: "true"` for a leading "-".
Fst negative_field();
// `morphosyntactic_features` holding `value`.
Fst features(std::string_view value);

// The digits after a decimal mark: leading zeros each "cero", then up to three digits as a number,
// more digit by digit.
Fst fractional_words(const Numbers &n);
// A fraction alone as its words: "3/4" tres cuartos.
Fst fraction_words(const Numbers &n);

// A noun's gender as the number before it agrees with it; `none` leaves the number standalone.
enum class Gender { masculine, feminine, none };
Gender gender_of(std::string_view column, const std::filesystem::path &table);
// The `morphosyntactic_features` field of a number agreeing with a noun of `gender` (none for `none`).
Fst agreement_features(Gender gender);

// An amount of a noun: "1" alone (`one`), or any other integer, plain or grouped by "." or ",",
// read in the noun's gender; a round number of millions takes "de" ("dos millones de").
struct Amounts {
    Fst one;   // "1" -> "un", "una" or "uno"
    Fst other; // "21" -> "veintiún", "2.000.000" -> "dos millones de"
};
Amounts amounts(const Numbers &n, Gender gender);

Fst date(const Numbers &n, const std::filesystem::path &source_folder);
Fst time(const Numbers &n, const std::filesystem::path &source_folder);
// A twelve-hour time whose "a. m." or "p. m." takes the dot after it: read where another token or a
// mark follows, so that a full stop ending the sentence stays.
Fst time_ending_in_dot(const Numbers &n, const std::filesystem::path &source_folder);
Fst money(const Numbers &n, const std::filesystem::path &source_folder);
Fst measure(const Numbers &n, const std::filesystem::path &source_folder);
Fst telephone(const Numbers &n);
// Two groups of four digits that are both years ("2019 2020") read as the code a label before them names,
// as a telephone record.
Fst code_after_label(const Numbers &n);
Fst electronic(const Numbers &n, const std::filesystem::path &source_folder);
// Abbreviations and roman numerals read by the word beside them, as plain tokens of the spoken words.
Fst words_in_context(const Numbers &n, const std::filesystem::path &source_folder);

} // namespace dictel::grammars::es::classify
