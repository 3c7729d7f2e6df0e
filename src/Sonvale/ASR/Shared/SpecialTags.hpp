#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

// "<|…|>" tags (a "<|", then no "|", then "|>"), such as language and task markers, found by a plain scan,
// so arbitrarily long text costs no recursion.

// The text without its tags.
std::string removeSpecialTags(std::string_view text);
// What each tag holds between its marks, in order.
std::vector<std::string> specialTags(std::string_view text);

} // namespace sonvale
