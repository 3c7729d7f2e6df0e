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

// Cuts a text into pieces of bounded length so that normalizing costs time linear in the text and
// memory bounded by the longest piece. A text shorter than `preferred` bytes is one piece. Longer
// texts are cut at the first sentence end (a line break, or ". ! ? …" and their full-width forms
// followed by white space) after `preferred` bytes; a piece that reaches `longest` bytes without a
// sentence end is cut at its next white space, and one without white space at a character boundary.
// Concatenating every piece's text and separator gives the text back.
std::vector<TextPiece> cut_into_pieces(std::string_view text, std::size_t preferred = 256, std::size_t longest = 1024);

} // namespace dictel::fst::driver
