/*
 * Loads a spell-out table into an array indexed by the number itself, then checks that no entry is
 * left empty.
 */
#include "NumberWords.hpp"

#include "StringMap.hpp"

#include <stdexcept>

namespace dictel::grammars {

WordsBelowThousand words_below_thousand(const std::filesystem::path &path) {
    WordsBelowThousand words;
    for (const auto &row : read_string_map_rows(path)) {
        const int value = std::stoi(row.input);
        if (value >= 0 && value < 1000)
            words[static_cast<std::size_t>(value)] = row.output;
    }
    // Row order is free, so gaps show only after the whole table is read.
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i].empty())
            throw std::runtime_error(path.string() + ": no words for " + std::to_string(i));
    return words;
}

} // namespace dictel::grammars
