#pragma once

// What the Hindi classifier's sources share: the number readers and the builders of the classes that
// hold a calendar value, an amount with its currency or unit, or an address. Every class builder
// returns a `write_record` of its class and reads ASCII digits (the classifier folds Devanagari ones
// into them first).
#include "toolkit/Fst.hpp"
#include "toolkit/NumberGroups.hpp"

#include <filesystem>
#include <string>

namespace dictel::grammars::hi::classify {

std::filesystem::path data(const std::filesystem::path &source_folder, const char *name);

struct Numbers {
    GroupWords words; // the cardinal words of 0…999
    Fst positive;     // digits without a leading zero
    Fst value;        // plain or grouped digits, and zero
    Fst spelled;      // digit by digit
};

Numbers build_numbers(const std::filesystem::path &source_folder);

// `negative: "true"` for a leading "-" or "−".
Fst negative_field();
// The values first..last, zero-padded to `width` digits (0: unpadded), to their words.
Fst number_map(const GroupWords &words, int first, int last, int width);
// A year of one to four digits without a leading zero: from 1100 to 1999 in hundreds ("उन्नीस सौ
// सैंतालीस"), otherwise as a cardinal.
Fst year_words(const Numbers &n);
// The word of one digit, "शून्य" to "नौ".
std::string digit_word(const Numbers &n, int digit);

Fst date(const Numbers &n, const std::filesystem::path &source_folder);
Fst time(const Numbers &n, const std::filesystem::path &source_folder);
Fst money(const Numbers &n, const std::filesystem::path &source_folder);
// The fields of a fraction: `half` "1/2" आधा, `others` the rest ("1 1/2" डेढ़, "3/4" तीन चौथाई).
struct FractionFields {
    Fst half, others;
};
FractionFields fraction_fields(const Numbers &n);
Fst measure(const Numbers &n, const std::filesystem::path &source_folder);
Fst telephone(const Numbers &n);
// Two groups of four digits that are both years ("1800 1234"), or a line's groups ("867 418 8614";
// `groups_after_telephone_word`), digit by digit as a telephone number: the number a telephone word
// before them names ("फ़ोन 1800 1234", "फ़ोन 867 418 8614").
Fst code_after_label(const Numbers &n);
Fst electronic(const Numbers &n, const std::filesystem::path &source_folder);
// Titles abbreviated with a point read before a name, as plain tokens of the spoken words; the code after
// a telephone word or a code's label, as `code_after_label`.
Fst words_in_context(const Numbers &n);

} // namespace dictel::grammars::hi::classify
