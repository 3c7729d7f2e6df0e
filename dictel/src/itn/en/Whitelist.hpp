#pragma once

#include <optional>
#include <string>
#include <string_view>

// Fixed spoken phrases written in their usual form: "doctor smith" is "dr. smith", "s and p five
// hundred" is "S&P 500". Nothing when no phrase was rewritten.
namespace dictel::itn::en::whitelist {

std::optional<std::string> parse(std::string_view text);

} // namespace dictel::itn::en::whitelist
