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

bool is_ascii(std::string_view text);

// The text up to its first ASCII white space.
std::string_view first_ascii_word(std::string_view text);

// The text after its last ASCII white space (trailing white space skipped).
std::string_view last_ascii_word(std::string_view text);

// Full Unicode lower-casing and trimming of Unicode white space, with a quick path for ASCII text,
// which is what transcripts mostly are.
std::string lower_case(std::string_view text);
std::string trim(std::string_view text);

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

// The last bytes of the typed text that lower-case to `lower_suffix` (ASCII letters only), keeping
// the typed letter case; `lower_suffix` itself when the typed text does not end that way. Lets a
// suffix found in a fully lower-cased copy be taken from the typed text without relying on the two
// texts having the same length.
std::string typed_suffix(std::string_view typed, std::string_view lower_suffix);

// The text with every repetition of the suffix removed from its end.
std::string_view strip_suffixes(std::string_view text, std::string_view suffix);

// The text with every repetition of the prefix removed from its front.
std::string_view strip_prefixes(std::string_view text, std::string_view prefix);

// How often the pattern occurs in the text, occurrences not overlapping.
std::size_t count_occurrences(std::string_view text, std::string_view pattern);

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);

} // namespace dictel::itn::en
