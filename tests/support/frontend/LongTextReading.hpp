#pragma once

#include <functional>
#include <string>
#include <vector>

namespace sonvale::testing {

// English texts of 2 to 20 KB, the same on every run, made of the everyday sentences the grammars are
// checked on and of sentences with titles, initials and abbreviations written with points ("Dr.", "J.",
// "e.g.", "a.m.", "Henry VIII."), numbers, times and amounts; with roman list markers at line starts, in
// parentheses and after a "!", line ends, and a stretch without any sentence mark past four pieces long.
const std::vector<std::string> &longEnglishTexts();

// For each long text: what `readingOf` gives it as the front ends cut it into pieces equals what it gives
// it read whole (the piece size set past the text's length), at the front ends' piece size and at the
// smallest, which cuts the text at every place where a piece may end. A difference is shown where it
// starts.
void expectPiecesReadAsWhole(const std::function<std::string(const std::string &text)> &readingOf);

} // namespace sonvale::testing
