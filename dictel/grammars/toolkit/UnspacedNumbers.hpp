#pragma once

#include "Fst.hpp"
#include "lib/TelephoneWords.hpp"

#include <string>
#include <string_view>
#include <vector>

// Number classes of the languages written without blanks (Mandarin, Japanese): the records that
// their classifiers write, each reading ASCII number characters (see unspaced::either_width).
namespace dictel::grammars::unspaced {

// How a language speaks numbers; each reads ASCII digits and writes words.
struct NumberWords {
    Fst positive; // 1 to 16 digits without a leading zero
    Fst digit;    // one digit, "0" to "9"
};

// An integer: "0", digits without a leading zero, or groups of three separated by commas
// ("1,234,567"); a leading zero, more than sixteen digits, or an identifier (a mobile number, eleven
// digits and more not ending in four zeros) is read digit by digit ("007", "13812345678").
Fst integer_words(const NumberWords &words);
// An integer as a value: "0", digits without a leading zero, or groups of three separated by commas;
// no digit-by-digit reading.
Fst value_words(const NumberWords &words);
// Digits, one word each ("14" of "3.14").
Fst digit_words(const NumberWords &words);

Fst negative_field(); // "-" to negative: "true"

// cardinal { integer } for a telephone number written in groups with dashes, the first group an
// area code ("010-12345678", "03-1234-5678") or the start of a mobile number ("138-1234-5678"): every
// digit by name, `dash` for each dash; or with blanks in a mobile's or a landline's shape ("138 1234
// 5678", "010 1234 5678") or in groups of four ("4111 1111 1111 1111"), the blanks kept.
Fst dashed_telephone_record(const NumberWords &words, std::string_view dash);

// A telephone word and the words between it and the digits ("電話番号は", "拨打"): one of the labels of
// `telephone`, with the characters of the word it ends, then any of its links, as a name as written; then two to four
// groups of two to five digits parted by blanks, as a cardinal { integer } of every digit by name with
// the blanks kept. After such a word "1800 1234" is a line's number and no two years or counts, and
// "0120 123 456" no amount, whatever blanks part the groups.
Fst labelled_telephone(const NumberWords &words, const telephone_words::UnspacedWords &telephone);

// cardinal { [negative] integer }
Fst cardinal_record(const NumberWords &words);
// decimal { [negative] integer_part fractional_part }: "3.14", "-0.5", "1,234.5".
Fst decimal_record(const NumberWords &words);
// fraction { [negative] numerator denominator }: "3/4"; the denominator is not zero.
Fst fraction_record(const NumberWords &words);
// fraction { [negative] denominator numerator } for a percentage ("50%", "3.5%"): the denominator
// is `hundred` and the numerator holds the spoken number, `point` between a decimal's parts.
Fst percent_record(const NumberWords &words, std::string_view hundred, std::string_view point);

// The verbalizer of these records and of names, which are spoken as written. Records are read in the
// order they are spoken, with nothing between the words but the marks given: `minus` first, `point`
// between a decimal's parts, `fraction_of` between the denominator and the numerator.
Fst verbalizer(std::string_view minus, std::string_view point, std::string_view fraction_of);

} // namespace dictel::grammars::unspaced
