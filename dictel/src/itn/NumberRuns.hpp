#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Spoken numbers side by side with no scale word between them, read as a writer writes them: a
// number said in pairs of digits is one number ("one twenty" is 120, "three twelve" 312, "four oh
// four" 404), "twenty twenty" is 2020 in a year's place and two numbers elsewhere, a run of years is a
// run of numbers ("twenty nineteen twenty twenty" is 2019 2020), a score is written with a dash ("the
// score was three two" is 3-2) and "twenty four seven" is 24/7. Clock times are the time reader's: it
// is asked first.
namespace dictel::itn {

struct NumberRunReading {
    std::size_t end = 0; // one past its last piece
    std::string written;
    bool fixed_name = false; // "24/7", "9/11", "50-50": a name, not a clock time after a time cue
};

// The readings of the lower-case pieces of a sentence, at the index of each reading's first piece.
// A run the rules above do not cover (counting "ten twenty thirty", digits spoken one by one, a run
// against a scale word or a decimal point) has none: its words are read one number at a time.
std::vector<std::optional<NumberRunReading>> read_number_runs(const std::vector<std::string> &lower);

} // namespace dictel::itn
