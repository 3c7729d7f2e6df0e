#pragma once

#include <string>
#include <string_view>

namespace sonvale {

// The text without its "<|…|>" tags (a "<|", then no "|", then "|>"), such as language and task markers.
// A plain scan, so arbitrarily long text costs no recursion.
std::string removeSpecialTags(std::string_view text);

} // namespace sonvale
