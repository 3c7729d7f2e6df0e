#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sonvale::platform::text {

// How much of a line of a file a message quotes.
inline constexpr std::size_t kQuotedLineBytes = 120;

// A bounded quote of a line for a message: the whole line when it is short, else its first bytes cut
// before a partial UTF-8 character and followed by "…".
std::string quotedLine(std::string_view line);

} // namespace sonvale::platform::text
