#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Small text helpers of the English written-to-spoken parsers. Positions are UTF-8 bytes; white space
// is Unicode White_Space; "digit" and "letter" mean ASCII unless a name says otherwise.
namespace dictel::tn::en::text {

// The text without White_Space at either end. Ill-formed UTF-8 at a trimmed end becomes U+FFFD.
std::string trim(std::string_view text);

// The text without White_Space at its end.
std::string trim_end(std::string_view text);

// The pieces between runs of White_Space; none for a blank or empty text.
std::vector<std::string> split_white_space(std::string_view text);

// The text before and after its last White_Space character; nothing without one.
std::optional<std::pair<std::string, std::string>> split_at_last_white_space(std::string_view text);

bool contains_white_space(std::string_view text);

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
inline bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
inline bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}
inline bool is_letter(char c) {
    return is_upper(c) || is_lower(c);
}

// Full Unicode lower-casing, without leaving ASCII texts' bytes.
std::string to_lower(std::string_view text);

// True for a non-empty text of ASCII digits only.
bool all_digits(std::string_view text);

// Words joined with one blank; empty words are left out.
void append_word(std::string &out, std::string_view word);

std::string without(std::string_view text, char removed);

} // namespace dictel::tn::en::text
