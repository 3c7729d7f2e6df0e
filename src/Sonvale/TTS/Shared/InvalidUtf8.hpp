#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sonvale {

// Where text stops being UTF-8, as a refusal names it: "0xFF at byte offset 3", or "0xE2 0x80 at byte
// offset 5" for a sequence cut short; nothing when the text is well-formed. Every synthesis engine
// refuses ill-formed text with its own error before any model runs: its front ends would otherwise mend
// or drop the bad bytes and speak whatever is left, or speak seconds of sound from no text at all.
std::optional<std::string> invalidUtf8Location(std::string_view text);

} // namespace sonvale
