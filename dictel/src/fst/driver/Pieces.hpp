#pragma once

#include <string_view>
#include <vector>

namespace dictel::fst::driver {

// A stretch of the text normalized on its own, and the white space that follows it in the text
// (empty for the last piece or where a piece was cut inside a run of non-blank characters).
struct TextPiece {
    std::string_view text;
    std::string_view separator;
};

// Cuts a text into pieces that no reading crosses, of bounded length, so that normalizing costs time
// linear in the text and memory bounded by the longest piece. Every line and every sentence (a sentence
// mark followed by white space and a word that starts a sentence; not the point of a title, an initial
// or an ordinal) is a piece of its own, as is each run of text after a full-width sentence end; white
// space other than one blank (a tab, blanks in a row) between two plain words, or between two numbers
// of a table row ("3\t500"), parts pieces too. A piece
// that reaches `longest` bytes is cut at the last clause mark (",", ";" and the full-width "，、；")
// before, else at the last place between two plain words (a blank, or two Han or kana characters away
// from any digit), else (a run of numbers and nothing else) at any blank; only at twice `longest` bytes
// without any of them at a character boundary. White space at either end of the text stays in the first or last piece. Concatenating every
// piece's text and separator gives the text back.
std::vector<TextPiece> cut_into_pieces(std::string_view text, std::size_t longest = 1024);

} // namespace dictel::fst::driver
