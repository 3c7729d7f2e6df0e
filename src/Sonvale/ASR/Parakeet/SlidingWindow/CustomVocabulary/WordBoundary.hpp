#pragma once

#include <string>
#include <string_view>

namespace sonvale {

// True when a tokenizer piece starts a word: it begins with "▁" (U+2581) or a space.
bool isWordBoundary(std::string_view piece);
// The piece without its leading "▁" or space; other pieces unchanged.
std::string stripWordBoundaryPrefix(std::string_view piece);

} // namespace sonvale
