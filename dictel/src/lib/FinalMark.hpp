#pragma once

#include <string>
#include <string_view>
#include <vector>

// The mark that ends a written sentence. A reader may take it into what it reads ("at 9 a.m."); the
// spoken sentence still ends with it.
namespace dictel::final_mark {

using Marks = std::vector<std::string_view>;

// ". ! ? …" and the full-width "。！？".
const Marks &latin_and_full_width();

// The mark of `marks` that the text ends with, white space after it allowed, or the empty text.
std::string_view of(std::string_view text, const Marks &marks);

// Whether `c` is a closing quote or bracket a sentence may end with after its mark ("Go.)", "usw.“").
bool closes_after_mark(char32_t c);

// `spoken`, ending with the final mark of `written` if it lost it (trailing blanks dropped first).
std::string kept(std::string_view written, std::string spoken, const Marks &marks);

} // namespace dictel::final_mark
