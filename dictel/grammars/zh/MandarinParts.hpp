#pragma once

#include "toolkit/Fst.hpp"

#include <filesystem>

// Pieces that the Mandarin classifier's sources share.
namespace dictel::grammars::zh {

// 1 to 16 digits without a leading zero to their words; with `liang`, "两" for a 2 that starts the
// number before "百", "千" or a unit ("两千", "两万").
Fst positive(bool liang);
// "0".."9" to "零".."九".
Fst digit_map();

// Tokens of dates, times, money, measures and ranges:
struct CalendarTokens {
    Fst whole_runs; // tokens that end with a run of number characters ("2024-03-05", "¥12.50", "3kg")
    Fst with_words; // tokens that end with other characters ("2024年3月5日", "12元", "25℃")
};
CalendarTokens calendar_tokens(const std::filesystem::path &source_folder);

} // namespace dictel::grammars::zh
