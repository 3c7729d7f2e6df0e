#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dictel::tn::en::whitelist {

// Fixed abbreviations, case-sensitive ("Dr." is "doctor", "401(k)" "four oh one k"), then dotted
// capital initials written together ("U.S.A." is "USA"). Nothing for any other text.
std::optional<std::string> parse(std::string_view text);

// Two or more single capitals separated by dots and blanks, written together; nothing otherwise.
std::optional<std::string> merge_initials(std::string_view text);

} // namespace dictel::tn::en::whitelist
