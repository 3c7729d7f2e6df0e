#pragma once

#include "Fst.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace dictel::grammars {

struct StringMapRow {
    std::string input;
    std::string output; // equal to the input for a one-column row
    float weight = 0.0f;
};

// Rewrites each row's input into its output (and accepts nothing else), optimized.
Fst string_map(const std::vector<StringMapRow> &rows);

// Rows from a tab-separated file: "input", "input<TAB>output" or "input<TAB>output<TAB>weight".
// Blank lines and lines starting with "#" are skipped. A malformed line fails with the file's name
// and the line number.
std::vector<StringMapRow> read_string_map_rows(const std::filesystem::path &path);
Fst string_map(const std::filesystem::path &path);

} // namespace dictel::grammars
