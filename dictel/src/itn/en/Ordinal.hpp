#pragma once

#include <optional>
#include <string>
#include <string_view>

// Spoken English ordinals written with digits and a suffix: "twenty second" is "22nd".
namespace dictel::itn::en::ordinal {

// The written ordinal, or nothing when the last word is no ordinal word, the words in front of it
// name no fitting number, or the value leaves the signed 64-bit range.
std::optional<std::string> parse(std::string_view text);

// "st", "nd", "rd" or "th" for the value.
std::string_view suffix(long long value);

} // namespace dictel::itn::en::ordinal
