#pragma once

#include <string>
#include <string_view>

namespace sonvale {

// The key the English phonemizers look a word up under in their lexicons: the word in lower case with
// only its letters, marks, decimal digits and apostrophes.
std::string englishLexiconKey(std::string_view word);

} // namespace sonvale
