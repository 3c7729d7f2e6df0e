#pragma once

#include <optional>
#include <string>
#include <string_view>

// Fixed spoken phrases written in their usual form: "doctor smith" is "dr. smith", "s and p five
// hundred" is "S&P 500". Nothing when no phrase was rewritten.
namespace dictel::itn::en::whitelist {

std::optional<std::string> parse(std::string_view text);

// The written form of a text that is one phrase and nothing else ("doctor", not "doctor smith"); the
// sentence driver takes a span only where all of it is the phrase.
std::optional<std::string> parse_phrase(std::string_view text);

} // namespace dictel::itn::en::whitelist
