#pragma once

// What the German classifier's sources share: the number readers and the builders of the classes
// that hold a calendar value, an amount with its currency or unit, or an address. Every class
// builder returns a `write_record` of its class.
#include "toolkit/Fst.hpp"
#include "toolkit/NumberGroups.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace dictel::grammars::de::classify {

std::filesystem::path data(const std::filesystem::path &source_folder, const char *name);

struct Numbers {
    GroupWords compound;   // "ein", "einhundertein": before "tausend", a noun and in fractions
    GroupWords alone;      // "eins", "einhunderteins"
    Fst positive;          // digits without a leading zero, up to twelve, ending as spoken alone
    Fst positive_compound; // the same ending in "ein" ("einundzwanzigeinhalb", "einhundertein Euro")
    Fst spelled;           // digit by digit: "null null sieben"
};

Numbers build_numbers(const std::filesystem::path &source_folder);

// Plain digits or digits grouped by dots ("1.000.000") or blanks ("12 500"), without a leading zero.
Fst number_digits();
// `negative: "true"` for a leading "-".
Fst negative_field();
// `morphosyntactic_features` holding `value`.
Fst features(std::string_view value);
// Each digit by its name, without blanks between them: "0" -> "null".
Fst digit_name();

// A word in front of a date or an ordinal that decides its ending, as a `name` token followed by
// the blanks after it: dative, genitive and accusative articles and prepositions ask for "-ten".
Fst oblique_context();

// A year of four digits: 1100 to 1999 by hundreds ("neunzehnhundertneunundneunzig"), the others as
// numbers ("zweitausendvierundzwanzig").
Fst year_words(const Numbers &n);

// The words of a fraction as spoken before a unit: `simple` "3/4" drei Viertel (but "1/2", whose
// ending follows the unit's gender), `mixed` "1 1/2" eineinhalb, "2 3/4" zwei und drei Viertel.
struct FractionWords {
    Fst simple, mixed;
};
FractionWords fraction_words(const Numbers &n, const std::filesystem::path &source_folder);

Fst date(const Numbers &n, const std::filesystem::path &source_folder);
Fst time(const Numbers &n, const std::filesystem::path &source_folder);
Fst money(const Numbers &n, const std::filesystem::path &source_folder);
Fst measure(const Numbers &n, const std::filesystem::path &source_folder);
Fst telephone(const Numbers &n);
// Two groups of four digits that are both years ("2019 2020"), or a line's groups ("867 418 8614";
// `groups_after_telephone_word`), read as the number a telephone word before them names, as a
// telephone record.
Fst code_after_label(const Numbers &n);
Fst electronic(const Numbers &n, const std::filesystem::path &source_folder);
// Abbreviations and roman numerals read by the word beside them, as plain tokens of the spoken words.
Fst words_in_context(const Numbers &n, const std::filesystem::path &source_folder);

} // namespace dictel::grammars::de::classify
