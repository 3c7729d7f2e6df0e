/*
 * Tests two helpers for phonemes and spelling. The chunker takes windows of at most maxLength
 * units, cuts each after its last blank or boundary mark, or at the limit when it has none, and
 * trims white space from the chunks. Units are characters or Unicode scalars, as the caller
 * chooses. The initialism tests cover which words may be read letter by letter and which are
 * listed as overrides.
 */
#include "Sonvale/TTS/Shared/PhonemeChunker.hpp"
#include "Sonvale/TTS/Shared/EnglishInitialisms.hpp"
#include "platform/text/Unicode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonvale {
namespace {

using Chunks = std::vector<std::string>;
// Names for the countsUnicodeScalars argument, which would be a bare true or false at each call.
constexpr bool kCharacters = false;
constexpr bool kScalars = true;

Chunks chunked(const std::string &text, int maxLength, bool countsUnicodeScalars = kCharacters) {
    return PhonemeChunker::chunk(text, maxLength, PhonemeChunker::defaultBoundaryPunctuation(), countsUnicodeScalars);
}

TEST(PhonemeChunker, CutsAtTheLastBlankOrBoundaryInsideEachWindow) {
    struct Case {
        const char *label;
        std::string text;
        int maxLength;
        Chunks expected;
    };
    // In "ab,cdefghijk" with a limit of 5, the window "ab,cd" is cut after the comma. "cdefg" has
    // no cut point and is taken whole, which leaves "hijk". A mark at the very start does not
    // count, so ",abcdefg" with 4 gives ",abc" and not a lone comma.
    const Case cases[] = {
        {"empty", "", 5, {}},
        {"blanks shorter than the limit", "  \n\t", 5, {}},
        {"blanks longer than the limit", std::string(12, ' ') + "\n\n", 5, {}},
        {"exactly the limit, trimmed", " abc ", 5, {"abc"}},
        // The blank after the second word is the last cut point of the first ten units.
        {"three words in ten", "abcd efgh ijkl", 10, {"abcd efgh", "ijkl"}},
        {"hard cut", "abcdefghijklmno", 10, {"abcdefghij", "klmno"}},
        {"punctuation ends the chunk", "ab,cdefghijk", 5, {"ab,", "cdefg", "hijk"}},
        {"em dash and ellipsis are boundaries", "ab\u2014cd\u2026ef", 3, {"ab\u2014", "cd\u2026", "ef"}},
        {"cut just after the start", "a bcdefg", 4, {"a", "bcde", "fg"}},
        {"the start unit is never a cut", ",abcdefg", 4, {",abc", "defg"}},
        {"leading blanks are skipped before windows", "   abc def", 4, {"abc", "def"}},
        {"line breaks are white space", "ab\ncd\r\nef", 3, {"ab", "cd", "ef"}},
        {"no-break space cuts too", "ab\u00A0cdef", 4, {"ab", "cdef"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(chunked(c.text, c.maxLength), c.expected) << c.label;
}

TEST(PhonemeChunker, ChunksStayWithinTheLimitAndLoseOnlyWhiteSpace) {
    const std::string text = "hɛˈloʊ wɝld, ðɪs ɪz ə lɔŋɝ fəˈnimɪk sɛntəns… wɪθ ˈmɛni ˈwɝdz—ænd pʌŋktʃuˈeɪʃən.";
    const auto withoutBlanks = [](const std::string &s) {
        std::string result;
        // Comparing bytes is enough, since no multi-byte UTF-8 sequence contains the byte of a
        // blank.
        std::copy_if(s.begin(), s.end(), std::back_inserter(result), [](char c) { return c != ' '; });
        return result;
    };
    for (const int limit : {1, 2, 7, 16, 40}) {
        std::string rejoined;
        for (const auto &piece : chunked(text, limit, kScalars)) {
            EXPECT_FALSE(piece.empty());
            // The limit counts scalars here, while size() of the piece itself would count bytes,
            // of which "ɛ" alone has two.
            EXPECT_LE(platform::text::scalarsAsWritten(piece).size(), static_cast<std::size_t>(limit)) << piece;
            rejoined += piece;
        }
        // Chunks lose the blanks at their edges, so both sides are compared without any.
        EXPECT_EQ(withoutBlanks(rejoined), withoutBlanks(text)) << limit;
    }
}

TEST(PhonemeChunker, CombiningAccentSplitsOnlyWhenCountingScalars) {
    const std::string decomposed = "abe\u0301"; // four scalars, three characters
    // By scalars, the window "abe" is full before the accent, which becomes a chunk of its own. By
    // characters, "e" and its accent are one unit and stay together.
    EXPECT_EQ(chunked(decomposed, 3, kScalars), (Chunks{"abe", "\u0301"}));
    EXPECT_EQ(chunked(decomposed, 3, kCharacters), (Chunks{decomposed}));
    EXPECT_EQ(chunked(decomposed + "cd", 3, kCharacters), (Chunks{decomposed, "cd"}));
}

TEST(PhonemeChunker, BoundarySetIsTheCallersAndComparesByCanonicalEquivalence) {
    // No boundaries: only blanks cut.
    EXPECT_EQ(PhonemeChunker::chunk("ab,cdef", 4, {}, kCharacters), (Chunks{"ab,c", "def"}));
    // A decomposed boundary character matches the composed one in the text.
    EXPECT_EQ(PhonemeChunker::chunk("a\u00E9bcd", 3, {"e\u0301"}, kCharacters), (Chunks{"a\u00E9", "bcd"}));
    EXPECT_EQ(PhonemeChunker::defaultBoundaryPunctuation(),
              (PhonemeChunker::CharacterSet{",", ".", ";", ":", "!", "?", "\u2026", "\u2014"}));
}

TEST(PhonemeChunker, RefusesALimitBelowOne) {
    for (const int limit : {0, -3}) {
        try {
            chunked("abc", limit);
            ADD_FAILURE() << "no error for " << limit;
        } catch (const std::invalid_argument &error) {
            // The message has to name the refused limit.
            EXPECT_NE(std::string(error.what()).find(std::to_string(limit)), std::string::npos) << error.what();
        }
    }
    EXPECT_THROW(chunked("", 0), std::invalid_argument); // checked before the text
}

TEST(EnglishInitialisms, CandidatesAreTwoToFiveCapitalsAToZ) {
    struct Case {
        const char *word;
        bool candidate;
    };
    for (const auto &[word, candidate] : {
             Case{"AI", true},
             {"NASA", true},
             {"ABCDE", true},
             {"A", false},
             {"ABCDEF", false},
             {"", false},
             {"NaSA", false},
             {"MP3", false},
             {"\u00C9TA", false},
             {"E\u0301T", false},
             {"A B", false},
             {"A.I", false},
         })
        EXPECT_EQ(EnglishInitialisms::isCandidate(word), candidate) << word;
}

TEST(EnglishInitialisms, LetterNameOverridesMatchExactly) {
    const auto &overrides = EnglishInitialisms::letterNameOverrides();
    EXPECT_EQ(overrides, (std::unordered_set<std::string>{"AI", "US"}));
    // Case matters, so the ordinary word "us" is not taken for the initialism.
    EXPECT_FALSE(overrides.contains("us"));
}

} // namespace
} // namespace sonvale
