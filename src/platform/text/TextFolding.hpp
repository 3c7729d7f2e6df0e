#pragma once

#include <string>
#include <string_view>

namespace sonvale::platform::text {

// Full Unicode lower-casing (root locale) of UTF-8 text: "ẞ" becomes "ß", "İ" becomes "i̇". Invalid
// UTF-8 is repaired with U+FFFD first.
std::string lowercased(std::string_view utf8);

// The compatibility-composed form (NFKC) of UTF-8 text: full-width letters, ligatures and the like
// fold to their plain forms. Invalid UTF-8 is repaired with U+FFFD first.
std::string compatibilityComposed(std::string_view utf8);

} // namespace sonvale::platform::text
