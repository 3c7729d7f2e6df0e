#include "support/frontend/LongTextReading.hpp"

#include "Sonvale/TTS/Shared/FrontendPieces.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <fstream>
#include <random>
#include <string_view>

namespace sonvale::testing {
namespace {

// Sentences whose points, numbers and marks are read with the words beside them.
constexpr std::array<std::string_view, 17> kPointedSentences = {
    "Dr. Smith met Mr. Jones at 9 a.m. Eastern on Jan. 5th.",
    "Henry VIII. He ruled from 1509 to 1547.",
    "It costs approx. 5 dollars, i.e. less than the 12.50 we paid.",
    "J. R. Smith wrote No. 5 in the U.S. in 1999.",
    "See e.g. page 12 of the 2nd volume.",
    "St. Louis is 300 km from here.",
    "Prof. Lee said the rate rose 5-10% by the 3rd quarter.",
    "She paid $1,250.75 for 3 items at 3:30 pm.",
    "Wait\u2026 then go!",
    "Are you sure? Yes, 007 is the code.",
    "In the 1980s the team of 42 met for the 2nd time.",
    "Mrs. Brown moved to Mt. Vernon in 2004.",
    "The U.N. met at 10 a.m. on Monday.",
    "Gen. Grant won in 1865.",
    "He ran 5 km in 20 minutes, i.e. fast.",
    "Room 101 is on the 3rd floor.",
    "We met Dr.\u00A0Brown at 9\u00A0a.m. today.",
};

// Plain words of a stretch without sentence marks, and the numbers among them.
constexpr std::array<std::string_view, 12> kRunOnWords = {"we",  "walked", "to",    "the",   "old",    "market",
                                                          "and", "bought", "fresh", "bread", "apples", "then"};
constexpr std::array<std::string_view, 6> kRunOnNumbers = {"3", "12", "250", "1999", "4.5", "2nd"};

constexpr std::array<std::string_view, 12> kUpperMarkers = {"I",   "II",   "III", "IV", "V",  "VI",
                                                            "VII", "VIII", "IX",  "X",  "XI", "XII"};
constexpr std::array<std::string_view, 12> kLowerMarkers = {"i",   "ii",   "iii", "iv", "v",  "vi",
                                                            "vii", "viii", "ix",  "x",  "xi", "xii"};

std::vector<std::string> everydaySentences() {
    std::ifstream list(EVERYDAY_ENGLISH_SENTENCES);
    std::vector<std::string> sentences;
    for (std::string line; std::getline(list, line);) {
        const std::size_t arrow = line.find(" => ");
        if (!line.empty() && line[0] != '#' && arrow != std::string::npos)
            sentences.push_back(line.substr(0, arrow));
    }
    return sentences;
}

// A stretch of plain words and numbers without a sentence mark, of about `bytes` bytes.
std::string runOn(std::mt19937 &random, std::size_t bytes) {
    std::string stretch;
    while (stretch.size() < bytes) {
        const bool number = random() % 7 == 0;
        stretch += number ? kRunOnNumbers[random() % kRunOnNumbers.size()] : kRunOnWords[random() % kRunOnWords.size()];
        stretch += ' ';
    }
    return stretch;
}

// How a list item is marked: "IV. " at a line start, "(iv) " at a line start, "iv) " after a
// semicolon, or "IV. " after a "!" on the same line.
std::string marker(std::mt19937 &random, std::size_t item, bool lower) {
    const std::string numeral(lower ? kLowerMarkers[item] : kUpperMarkers[item]);
    switch (random() % 4) {
    case 0:
        return "\n(" + numeral + ") ";
    case 1:
        return "; " + numeral + ") ";
    case 2:
        return " Stop! " + numeral + ". ";
    default:
        return "\n" + numeral + ". ";
    }
}

std::string longText(const std::vector<std::string> &everyday, std::size_t bytes, unsigned seed) {
    std::mt19937 random(seed);
    // Some texts hold a single list marker, which is read as a numeral only where it is self-evident.
    const std::size_t markers = seed % 3 == 0 ? 1 : kUpperMarkers.size();
    const bool lower = seed % 2 == 0;
    std::size_t item = 0;
    bool ranOn = false;
    // One text holds a NUL, which the grammars cannot read past: that text is read by the rules alone.
    bool nul = seed % 4 != 2;
    std::string text;
    while (text.size() < bytes) {
        const unsigned draw = random() % 20;
        if (!nul && text.size() > bytes / 2) {
            text += std::string(1, '\0') + ' ';
            nul = true;
        } else if (draw == 0 && item < markers) {
            text += marker(random, item++, lower);
        } else if (draw == 1 && !ranOn && bytes - text.size() > 4500) {
            // Past four times the piece size, so that a cut falls inside it.
            text += runOn(random, 4200);
            ranOn = true;
        } else if (draw < 4) {
            text += draw == 3 ? "\u2028" : "\n";
        } else {
            text += draw < 10 ? std::string(kPointedSentences[random() % kPointedSentences.size()])
                              : everyday[random() % everyday.size()];
            text += ' ';
        }
    }
    return text;
}

// The index where two readings part, and a stretch of each from a little before it.
std::string firstDifference(const std::string &pieces, const std::string &whole) {
    const auto parted = std::mismatch(pieces.begin(), pieces.end(), whole.begin(), whole.end());
    const std::size_t at = static_cast<std::size_t>(parted.first - pieces.begin());
    const std::size_t from = at > 60 ? at - 60 : 0;
    return "readings part at byte " + std::to_string(at) + "\n  in pieces: \u00AB" + pieces.substr(from, 160) +
           "\u00BB\n  whole:     \u00AB" + whole.substr(from, 160) + "\u00BB";
}

// Sets the front ends' piece size for its lifetime.
class PieceSize {
public:
    explicit PieceSize(std::size_t bytes) : before_(FrontendPieces::targetBytes()) {
        FrontendPieces::setTargetBytes(bytes);
    }
    ~PieceSize() { FrontendPieces::setTargetBytes(before_); }
    PieceSize(const PieceSize &) = delete;
    PieceSize &operator=(const PieceSize &) = delete;

private:
    std::size_t before_;
};

// The smallest piece size: a piece ends at every place where one may.
constexpr std::size_t kSmallestPieceBytes = 1;

} // namespace

const std::vector<std::string> &longEnglishTexts() {
    static const std::vector<std::string> texts = [] {
        const std::vector<std::string> everyday = everydaySentences();
        std::vector<std::string> made;
        if (everyday.empty())
            return made;
        unsigned seed = 4800;
        for (const std::size_t bytes : {2000u, 5000u, 9000u, 20000u})
            made.push_back(longText(everyday, bytes, ++seed));
        return made;
    }();
    return texts;
}

void expectPiecesReadAsWhole(const std::function<std::string(const std::string &text)> &readingOf) {
    ASSERT_FALSE(longEnglishTexts().empty()) << "no sentences in " << EVERYDAY_ENGLISH_SENTENCES;
    for (const std::string &text : longEnglishTexts()) {
        SCOPED_TRACE("a text of " + std::to_string(text.size()) + " bytes");
        std::string whole;
        {
            const PieceSize once(text.size() + 1);
            whole = readingOf(text);
        }
        ASSERT_FALSE(whole.empty());
        for (const std::size_t bytes : {FrontendPieces::kDefaultTargetBytes, kSmallestPieceBytes}) {
            ASSERT_GT(FrontendPieces::split(text, bytes).size(), 1u);
            const PieceSize cut(bytes);
            const std::string pieces = readingOf(text);
            EXPECT_TRUE(pieces == whole) << "pieces of " << bytes << " bytes: " << firstDifference(pieces, whole);
        }
    }
}

} // namespace sonvale::testing
