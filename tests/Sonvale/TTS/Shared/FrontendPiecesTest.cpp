/*
 * Tests a splitter that cuts text into consecutive pieces after a sentence or line end once a
 * piece has reached its target size, and between plain words when no such end turns up. A table
 * gives the exact pieces for short texts, and one long text without sentence marks is checked by
 * its limits. In both, the pieces put together give back the input, blanks included, so callers
 * may rely on nothing being dropped.
 */
#include "Sonvale/TTS/Shared/FrontendPieces.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sonvale {
namespace {

TEST(FrontendPieces, CutsAfterSentencesAndLineEndsOnceAPieceIsLongEnough) {
    struct Case {
        std::string text;
        std::size_t target;
        std::vector<std::string> pieces;
    };
    // "One. Two. Three." shows the target at work: with 4 the first sentence is already long
    // enough, with 9 it is not, so the cut waits for the second, and 100 is never reached. Empty
    // text still gives one empty piece.
    const Case cases[] = {
        {"One. Two. Three.", 4, {"One. ", "Two. ", "Three."}},
        {"One. Two. Three.", 9, {"One. Two. ", "Three."}},
        {"One. Two. Three.", 100, {"One. Two. Three."}},
        {"", 4, {""}},
        {"a line\nand  another\n\n", 4, {"a line\n", "and  another\n\n"}},
        {"Wait… then go! Now? Yes", 1, {"Wait… ", "then go! ", "Now? ", "Yes"}},
        {"Dr. Smith. Then", 1, {"Dr. Smith. ", "Then"}},
        {"Go at 9 a.m. Eastern. Now", 1, {"Go at 9 a.m. Eastern. ", "Now"}},
        {"Henry VIII. He ruled. J. Smith. No. 5. Etc.", 1, {"Henry VIII. He ruled. ", "J. Smith. ", "No. 5. ", "Etc."}},
        {"It costs approx. 5 dollars, i.e. less. See?", 1, {"It costs approx. 5 dollars, i.e. less. ", "See?"}},
        {"3.5 or 4.5 and so on without an end", 1, {"3.5 or 4.5 and ", "so on ", "without ", "an end"}},
        {"3.5 4.5 5.5 6.5 7.5 8.5", 1, {"3.5 4.5 5.5 6.5 7.5 8.5"}},
        // A label is read with the number a few plain words after it.
        {"somewhere beyond reach call us on 1800 1234", 1, {"somewhere ", "beyond ", "reach call us on 1800 1234"}},
        {"Dr Smith met Jr Brown and approx twelve", 1, {"Dr Smith met Jr Brown and ", "approx twelve"}},
        {"One. \u2028Dr. Smith. Go", 1, {"One. \u2028Dr. Smith. ", "Go"}},
        {"Meet\u00A0Dr. Smith. Go", 1, {"Meet\u00A0Dr. Smith. ", "Go"}},
        {"One.\u3000Two. Three", 1, {"One.\u3000Two. ", "Three"}},
        {"Ends here.  ", 1, {"Ends here.  "}},
        {"A. B", 0, {"A. B"}},
        {"Ab. B", 0, {"Ab. ", "B"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text + " / " + std::to_string(c.target));
        const auto pieces = FrontendPieces::split(c.text, c.target);
        EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.end()), c.pieces);
    }
}

TEST(FrontendPieces, CutsALongTextWithoutSentenceMarksBetweenPlainWords) {
    std::string text;
    while (text.size() < 20000)
        text += "on 3/5/2024 at 10:30 pm I paid $12.50 for 3 kg of apples and pears ";
    const auto pieces = FrontendPieces::split(text, 1000);
    std::string joined;
    for (const std::string_view piece : pieces) {
        // Four times the target, and at most the stretch of the sentence above without two plain words in a
        // row ("pears on 3/5/2024 … 3 kg").
        EXPECT_LE(piece.size(), 4000u + 64u) << "a piece waits at most four times its target for a sentence end";
        joined += piece;
    }
    // Pieces of at most 4064 bytes need five to cover 20000, so fewer would mean that a cut was
    // missed.
    EXPECT_GE(pieces.size(), 5u);
    EXPECT_EQ(joined, text);
}

} // namespace
} // namespace sonvale
