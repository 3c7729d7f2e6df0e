#pragma once

#include "Fst.hpp"

#include <string>
#include <string_view>
#include <vector>

// Dates, times, money and measures of the languages written without blanks (Mandarin, Japanese): the
// pieces both classifiers share, and the verbalizer of records whose fields already hold spoken words.
namespace dictel::grammars::unspaced {

// `reading` made to read full-width digits and signs like ASCII ones anywhere in the text it reads,
// every other character passing as it is ("２０２４年" is read as "2024年").
Fst either_width_anywhere(const Fst &reading);

// The numbers `first` to `last` as written, below ten also with one leading zero ("3", "03").
Fst written_numbers(int first, int last);
// The numbers 1 to `last` as written, without a leading zero.
Fst numbers_up_to(int last);
// `words` reading a number that may carry one leading zero: "03" is read as "3".
Fst without_leading_zero(const Fst &words);

// A month and a day of the calendar (February up to the 29th), `between` read between them: `month`
// and `day` read any written number and write its field; only the pairs of the calendar are kept.
Fst month_then_day(const Fst &month, const Fst &between, const Fst &day);

// Text of a class's shape that its class does not read, such as a date with a thirteenth month: one
// name token as written, cheaper than reading its numbers apart, so that it is not half converted.
Fst kept_as_written(const Fst &shape);

// Verbalizer side: a field spoken as its value with `before` in front; and a record whose fields come
// in the given (spoken) order, each of them present or not.
Fst spoken_field(std::string_view name, std::string_view before = "");
Fst record_of_optional_fields(std::string_view class_name, const std::vector<Fst> &fields);

} // namespace dictel::grammars::unspaced
