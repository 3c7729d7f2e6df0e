#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dictel::tn::en::ordinal {

// Numbers with an English ordinal suffix ("21st", "1,000th"). A suffix that does not fit the number
// is kept and spoken after the number ("2st" is "two st"). Nothing for any other text.
std::optional<std::string> parse(std::string_view text);

// Cardinal words to ordinal words by their last word ("twenty one" -> "twenty first"); a last word
// without an ordinal of its own gets "th" appended to the whole text.
std::string cardinal_to_ordinal(std::string_view words);

// The ordinal words of a whole number ("minus seventh" for -7).
std::string number_to_ordinal_words(int64_t n);

} // namespace dictel::tn::en::ordinal
