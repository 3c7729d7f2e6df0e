#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small text helpers shared by the spoken-to-written class parsers.
namespace dictel::itn::en {

// Spoken numbers are read as signed 128-bit integers.
using Int128 = __int128;

// The pieces of the text between runs of Unicode white space; no piece is empty.
std::vector<std::string> split_words(std::string_view text);

// words[begin, end) joined with single blanks.
std::string join_words(const std::vector<std::string> &words, std::size_t begin, std::size_t end);
std::string join_words(const std::vector<std::string> &words);

// The value in plain decimal digits, "-" in front when negative, no grouping.
std::string to_decimal(Int128 value);

// A text of ASCII digits only as a value; nothing when empty, holding anything else, or beyond
// the signed 128-bit range. Leading zeros are allowed.
std::optional<Int128> read_digits(std::string_view digits);

// ASCII letters lower-cased and every other byte kept, so byte positions in the result are byte
// positions in the text.
std::string ascii_lower(std::string_view text);

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);

} // namespace dictel::itn::en
