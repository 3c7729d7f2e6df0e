// How the grammar driver cuts long texts into pieces: every byte kept, sentences whole where they fit.
#include "fst/driver/Pieces.hpp"

#include "lib/Unicode.hpp"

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

std::vector<std::string> texts_of(const std::vector<TextPiece> &pieces) {
    std::vector<std::string> texts;
    for (const TextPiece &piece : pieces)
        texts.emplace_back(piece.text);
    return texts;
}

TEST(TextPieces, LinesAndSentencesArePiecesAndTheWhiteSpaceBetweenIsKept) {
    using Texts = std::vector<std::string>;
    EXPECT_EQ(texts_of(cut_into_pieces("one short text")), Texts{"one short text"});
    EXPECT_EQ(texts_of(cut_into_pieces("")), Texts{""});
    struct Case {
        const char *text;
        Texts pieces;
    };
    const Case cases[] = {
        {"  Hello there.  ", {"  Hello there.  "}},
        {"Hello there.\nHow are you?\r\n", {"Hello there.", "How are you?\r\n"}},
        {"a line\r\n\r\nanother\tline", {"a line", "another", "line"}},
        // A tab or blanks in a row between plain words part pieces; beside a number or a point they may
        // be inside a reading, and stay in the piece, but for the cells of a table row: a tab before a
        // number, blanks in a row between two numbers or after a label.
        {"Name:\tJohn  (Smith),\tfine", {"Name:", "John", "(Smith),", "fine"}},
        {"Total\t$5 and 12  kg", {"Total", "$5 and 12  kg"}},
        {"3\t500 ml", {"3", "500 ml"}},
        {"Totals:  12  500 and 12 500", {"Totals:", "12", "500 and 12 500"}},
        {"in  2019 and $5  million", {"in  2019 and $5  million"}},
        // A number's groups typed with blanks in a row are no cells: a group led by 0 or a country code,
        // or any groups after a telephone word; elsewhere the groups are cells whatever their sizes.
        {"Phone:  020  7946  0958.\t12  500", {"Phone:", "020  7946  0958.", "12", "500"}},
        {"+44  20  7946  0958 or 12  500", {"+44  20  7946  0958 or 12", "500"}},
        {"Card 4111  1111  1111  1111 and 9123  4567", {"Card 4111  1111  1111  1111 and 9123", "4567"}},
        {"Call us on 4521  3890 or 4521  3890", {"Call us on 4521  3890 or 4521", "3890"}},
        {"4111  1111  1111  1111 and 9123  4567", {"4111", "1111", "1111", "1111 and 9123", "4567"}},
        {"1990  2000  2010	55  1234  5678", {"1990", "2000", "2010", "55", "1234", "5678"}},
        {"Dr.\tSmith  came", {"Dr.\tSmith", "came"}},
        {"\u201e\u00c4pfel usw.\u201c Dann (Go!) Now", {"\u201e\u00c4pfel usw.\u201c", "Dann (Go!)", "Now"}},
        {"Meet me at 10 a.m. Then go.", {"Meet me at 10 a.m.", "Then go."}},
        {"It was 2000 B.C. Then it ended.", {"It was 2000 B.C.", "Then it ended."}},
        {"Opens at 8 a.m. PST. Come at 9 a.m. E.S.T. Go.", {"Opens at 8 a.m. PST.", "Come at 9 a.m. E.S.T.", "Go."}},
        {"am 3. Okt. Dann", {"am 3. Okt.", "Dann"}},
        {"a las 10 a. m. Luego", {"a las 10 a. m.", "Luego"}},
        {"Ask Dr. Smith and J. R. Doe of the U.S. Army.", {"Ask Dr. Smith and J. R. Doe of the U.S.", "Army."}},
        {"Obst, z. B. \u00c4pfel u. \u00c4. Er kam.", {"Obst, z. B. \u00c4pfel u. \u00c4.", "Er kam."}},
        {"D\u00f1a. Mar\u00eda vive en la Avda. Libertad en EE. UU. Luego",
         {"D\u00f1a. Mar\u00eda vive en la Avda. Libertad en EE. UU.", "Luego"}},
        {"See (Mr. Lee) at 9 a.m. and go. no, 5. Go! Why? Yes\u2026 Fine.",
         {"See (Mr. Lee) at 9 a.m. and go. no, 5. Go!", "Why?", "Yes\u2026", "Fine."}}, // "5." may be an ordinal
        {"\u6211\u67653\u4e2a\u3002\u4f60\u5462\uff1f\u597d",
         {"\u6211\u67653\u4e2a\u3002", "\u4f60\u5462\uff1f", "\u597d"}},
    };
    for (const Case &c : cases) {
        const auto pieces = cut_into_pieces(c.text);
        EXPECT_EQ(texts_of(pieces), c.pieces) << c.text;
        EXPECT_EQ(joined(pieces), c.text);
    }
}

// The long run-on text of `filler` words with `shape` written at the given offset from the start.
std::string run_on(const std::string &filler, std::size_t words, const std::string &shape, std::size_t offset) {
    std::string text;
    while (text.size() < offset)
        text += filler + " ";
    text += shape;
    for (std::size_t i = 0; i < words; ++i)
        text += " " + filler;
    return text;
}

TEST(TextPieces, LongTextsAreCutOnlyWhereNoReadingCrossesTheCut) {
    const std::string shapes[] = {"$5 million",      "+1 555 123 4567",     "12 kg", "1 1/2 cups", "May 3, 2024",
                                  "12 300 voitures", "Years 1990 2000 2010"};
    for (const std::string &shape : shapes)
        for (std::size_t offset = 200; offset < 280; ++offset) {
            const std::string text = run_on("word", 100, shape, offset);
            const auto pieces = cut_into_pieces(text, 256);
            ASSERT_EQ(joined(pieces), text);
            ASSERT_GT(pieces.size(), 1u);
            bool whole = false;
            for (const TextPiece &piece : pieces) {
                EXPECT_LE(piece.text.size(), 256u + 5u);
                whole = whole || piece.text.find(shape) != std::string_view::npos;
            }
            EXPECT_TRUE(whole) << shape << " at " << offset;
        }
    // A clause mark comes before a place between plain words.
    const auto clauses = cut_into_pieces(run_on("word", 100, "so, then", 200), 256);
    EXPECT_TRUE(clauses.front().text.ends_with("so,")) << clauses.front().text;
}

TEST(TextPieces, UnspacedTextIsCutAfterMarksOrBetweenLettersAwayFromNumbers) {
    const std::string han = "\u6211\u4eec";
    const std::string shapes[] = {"13812345678", "2024\u5e743\u67085\u65e5", "\u00a51,250", "3\u4e2a\u82f9\u679c"};
    for (const std::string &shape : shapes)
        for (std::size_t offset = 480; offset < 530; ++offset) {
            std::string text;
            while (text.size() < offset)
                text += han;
            text += shape;
            for (int i = 0; i < 200; ++i)
                text += han;
            const auto pieces = cut_into_pieces(text, 256);
            ASSERT_EQ(joined(pieces), text);
            bool whole = false;
            for (const TextPiece &piece : pieces) {
                EXPECT_LE(piece.text.size(), 256u + 3u);
                EXPECT_TRUE(unicode::is_valid_utf8(piece.text)) << "whole characters";
                whole = whole || piece.text.find(shape) != std::string_view::npos;
            }
            EXPECT_TRUE(whole) << shape << " at " << offset;
        }
}

TEST(TextPieces, RunsWithNoSafePlaceAreStillCutAndComeBackWhole) {
    std::string numbers;
    for (int i = 0; i < 400; ++i)
        numbers += "12 ";
    for (const TextPiece &piece : cut_into_pieces(numbers, 64))
        EXPECT_LE(piece.text.size(), 64u + 2u); // nothing but numbers: at a blank
    EXPECT_EQ(joined(cut_into_pieces(numbers, 64)), numbers);

    std::string unbroken;
    for (int i = 0; i < 400; ++i)
        unbroken += "\u65e5\u672c7"; // no white space and no place between letters away from digits
    const auto pieces = cut_into_pieces(unbroken, 64);
    EXPECT_GT(pieces.size(), 1u);
    EXPECT_EQ(joined(pieces), unbroken);
    for (const TextPiece &piece : pieces)
        EXPECT_LE(piece.text.size(), 2 * 64u + 3u);
}

} // namespace
} // namespace dictel::fst::driver
