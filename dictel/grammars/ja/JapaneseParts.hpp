#pragma once

#include "toolkit/Fst.hpp"
#include "toolkit/UnspacedNumbers.hpp"

#include <filesystem>

// Pieces that the Japanese classifier's sources share.
namespace dictel::grammars::ja {

// Kanji numerals of up to sixteen digits and of single digits.
unspaced::NumberWords number_words();

// Tokens of dates and times:
struct CalendarTokens {
    Fst whole_runs; // tokens that end with a run of number characters ("2024/3/5", "14:30")
    Fst with_words; // tokens that end with other characters ("令和6年", "14時30分")
};
CalendarTokens calendar_tokens(const std::filesystem::path &source_folder, const unspaced::NumberWords &words);

} // namespace dictel::grammars::ja
