// How the grammar driver cuts long texts into pieces: every byte kept, sentences whole where they fit.
#include "fst/driver/Pieces.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dictel::fst::driver {
namespace {

std::string joined(const std::vector<TextPiece> &pieces) {
    std::string text;
    for (const TextPiece &piece : pieces)
        text += std::string(piece.text) + std::string(piece.separator);
    return text;
}

TEST(TextPieces, ShortTextsAreOnePieceAndLongOnesComeBackWhole) {
    EXPECT_EQ(cut_into_pieces("  one short text.  ").size(), 1u);
    EXPECT_EQ(cut_into_pieces("").size(), 1u);
    std::string sentences;
    for (int i = 0; i < 100; ++i)
        sentences += "Sentence " + std::to_string(i) + " ends here at 9 a.m.\n ";
    const auto pieces = cut_into_pieces(sentences, 64, 256);
    EXPECT_GT(pieces.size(), 10u);
    EXPECT_EQ(joined(pieces), sentences);
    for (const TextPiece &piece : pieces) {
        EXPECT_LE(piece.text.size(), 256u + 64u);
        if (&piece != &pieces.back()) {
            EXPECT_EQ(piece.text.back(), '.') << piece.text; // cut only at a sentence end
        }
    }
}

TEST(TextPieces, LongRunsAreCutAtWhiteSpaceOrAtACharacterBoundary) {
    std::string words;
    for (int i = 0; i < 400; ++i)
        words += "12 ";
    for (const TextPiece &piece : cut_into_pieces(words, 64, 256))
        EXPECT_LE(piece.text.size(), 256u + 2u); // cut at the first blank past the longest length
    EXPECT_EQ(joined(cut_into_pieces(words, 64, 256)), words);

    std::string unbroken;
    for (int i = 0; i < 400; ++i)
        unbroken += "\u65e5\u672c"; // no white space at all
    const auto pieces = cut_into_pieces(unbroken, 64, 256);
    EXPECT_GT(pieces.size(), 1u);
    EXPECT_EQ(joined(pieces), unbroken);
    for (const TextPiece &piece : pieces)
        EXPECT_EQ(piece.text.size() % 3, 0u); // whole three-byte characters
}

} // namespace
} // namespace dictel::fst::driver
