/*
 * Pins down how UTF-8 text is split into grapheme clusters and scalars, repaired, trimmed,
 * normalized, case-mapped and classified. Two kinds of splitting are kept apart: characters()
 * gives equal pieces for canonically equal texts, while charactersAsWritten(), scalarsAsWritten()
 * and characterOffsets() follow the spelling of the text. Several tests are tables whose rows each
 * feed more than one function, so a row also shows where related functions differ. The tests share
 * no state and can run in any order.
 */
#include "platform/text/Unicode.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace sonvale::platform::text;

TEST(Unicode, ComposedAndDecomposedCharactersAreEqual) {
    const auto composed = characters("caf\u00E9");
    const auto decomposed = characters("cafe\u0301");
    // The two spellings have different bytes, five against six, so the lists can be equal only if
    // the pieces are brought to a common form.
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(composed.size(), 4u);
}

TEST(Unicode, CharactersAreWholeGraphemeClusters) {
    // A flag (two regional indicators), a family joined by zero-width joiners and a CRLF pair are one
    // character each.
    const auto clusters = characters("\U0001F1E9\U0001F1EA"
                                     "\U0001F468\u200D\U0001F469\u200D\U0001F467"
                                     "\r\n"
                                     "a");
    ASSERT_EQ(clusters.size(), 4u);
    EXPECT_EQ(clusters[2], "\r\n");
    EXPECT_TRUE(characters("").empty());
    // Only the CR LF pair joins into one character; the lone line feed at the end stands by
    // itself.
    EXPECT_EQ(characters("ab\r\nc\n"), (std::vector<std::string>{"a", "b", "\r\n", "c", "\n"}));
}

TEST(Unicode, InvalidUtf8IsRepairedWithReplacementCharacter) {
    EXPECT_EQ(characters("a\xFF"
                         "b"),
              (std::vector<std::string>{"a", "\uFFFD", "b"}));
    // 0xC3 opens a two-byte sequence that the text cuts short, and the broken tail still yields
    // one scalar instead of being dropped.
    EXPECT_EQ(unicodeScalars("a\xC3"), (std::u32string{U'a', U'\uFFFD'}));
    // 0xE2 0x96 are the first two of the three bytes of U+2581. A cut sequence gives one
    // replacement character, not one for each byte.
    EXPECT_EQ(repairedUtf8("x\xE2\x96"), "x\uFFFD");
    EXPECT_EQ(repairedUtf8("\u2581ok"), "\u2581ok");
    EXPECT_FALSE(isValidUtf8("\xC0\xAF")); // overlong slash
    EXPECT_TRUE(isValidUtf8("\u0416\U0001F600"));
}

TEST(Unicode, ScalarsDecodeEveryLength) {
    EXPECT_EQ(unicodeScalars("a\u00E9\u2581\U0001F600"), (std::u32string{U'a', U'\u00E9', U'\u2581', U'\U0001F600'}));
}

TEST(Unicode, TrimmingBlanksKeepsLineEndsUnlessAsked) {
    struct Case {
        const char *in;
        const char *blanks;
        const char *blanksAndLineEnds;
    };
    // Each row gives the input and the result of both trims. In " \n x \n " the plain trim removes
    // the outer spaces and stops at the line feeds, leaving the spaces inside them; the other trim
    // goes on through both kinds down to "x".
    const Case cases[] = {
        {"  word\t", "word", "word"},
        {"\u00A0\u3000mid dle\u2009", "mid dle", "mid dle"},
        {"\nline\r\n", "\nline\r\n", "line"},
        {" \n x \n ", "\n x \n", "x"},
        {"   ", "", ""},
        {"", "", ""},
        {"\u200Bzero", "\u200Bzero", "\u200Bzero"}, // a zero-width space is a format character, not a blank
    };
    for (const auto &c : cases) {
        EXPECT_EQ(trimmedBlanks(c.in), c.blanks) << c.in;
        EXPECT_EQ(trimmedBlanksAndLineEnds(c.in), c.blanksAndLineEnds) << c.in;
    }
}

TEST(Unicode, CharactersAsWrittenKeepTheTextsOwnForm) {
    // A decomposed accent stays decomposed, and the pieces join back to the text.
    const std::string text = "cafe\u0301 \r\n\U0001F1E9\U0001F1EA";
    const auto clusters = charactersAsWritten(text);
    EXPECT_EQ(clusters, (std::vector<std::string>{"c", "a", "f", "e\u0301", " ", "\r\n", "\U0001F1E9\U0001F1EA"}));
    // Joining the pieces restores the text only when it was valid, since an invalid byte comes
    // back as the three-byte replacement character.
    EXPECT_EQ(charactersAsWritten("a\xFF"), (std::vector<std::string>{"a", "\uFFFD"}));
    EXPECT_TRUE(charactersAsWritten("").empty());
}

TEST(Unicode, ScalarsAsWrittenSplitCombiningMarks) {
    // The accent that stays with its letter in charactersAsWritten() becomes a piece of its own
    // here.
    EXPECT_EQ(scalarsAsWritten("e\u0301\U0001F600"), (std::vector<std::string>{"e", "\u0301", "\U0001F600"}));
    EXPECT_EQ(scalarsAsWritten("a\xC3"), (std::vector<std::string>{"a", "\uFFFD"}));
}

TEST(Unicode, CharacterOffsetsSliceTheTextUnchanged) {
    struct Case {
        std::string text;
        std::vector<size_t> offsets;
    };
    // Offsets are the byte positions where characters start, with no entry for the end of the
    // text, so the empty text has none. In the accent row "e" starts at 3 and its mark takes bytes
    // 4 and 5, which puts "!" at 6. In the last row "b" is at 2: positions refer to the bytes
    // passed in, not to a repaired copy, where it would be at 4.
    const std::vector<Case> cases{
        {"", {}},
        {"ab\r\nc", {0, 1, 2, 4}},
        {"cafe\u0301!", {0, 1, 2, 3, 6}},           // the accent stays with its letter, undecomposed
        {"\U0001F1E9\U0001F1EA.\u3002", {0, 8, 9}}, // a flag is one character
        {"a\xFF"
         "b",
         {0, 1, 2}}, // an invalid byte counts as one character
    };
    for (const auto &c : cases)
        EXPECT_EQ(characterOffsets(c.text), c.offsets) << c.text;
}

TEST(Unicode, LastCharacterIsAWholeCluster) {
    EXPECT_EQ(lastCharacter(""), "");
    EXPECT_EQ(lastCharacter("ok"), "k");
    EXPECT_EQ(lastCharacter("line\r\n"), "\r\n");
    EXPECT_EQ(lastCharacter("cafe\u0301"), "e\u0301");
    // A combining mark attaches to a space as it does to a letter, so the last character is the
    // pair and not the bare accent.
    EXPECT_EQ(lastCharacter("x \u0301"), " \u0301");
}

TEST(Unicode, WhitespaceIsTheWhiteSpaceProperty) {
    // The inputs are whole characters, not single scalars: CR LF counts as one blank, and a space
    // stays blank with an accent on it.
    for (const char *blank : {" ", "\t", "\n", "\r\n", "\u00A0", "\u0085", "\u2028", "\u3000", " \u0301"})
        EXPECT_TRUE(isWhitespace(blank)) << blank;
    // The empty text is not white space, so a caller that wants to treat it as blank has to test
    // for it separately. U+200B lacks the White_Space property despite its name.
    for (const char *other : {"", "a", ".", "\u200B", "\u2581", "\xFF"})
        EXPECT_FALSE(isWhitespace(other)) << other;
}

TEST(Unicode, CanonicallyComposedFormsAreEqual) {
    EXPECT_EQ(canonicallyComposed("e\u0301"), "\u00E9");
    EXPECT_EQ(canonicallyComposed("plain"), "plain");
    EXPECT_EQ(canonicallyComposed("\u212B"), "\u00C5"); // the angstrom sign is a capital A with ring
    EXPECT_NE(canonicallyComposed("\uFB01"), "fi");    // a compatibility ligature is not canonically equal
}

TEST(Unicode, CharacterPropertiesTable) {
    struct Row {
        const char *text;
        std::size_t characters; // grapheme clusters
        std::size_t scalars;
        bool letter;
        bool number;
        bool whiteSpace;
    };
    // The counts show that one character may hold two scalars, while the three flags are asked of
    // the text as a whole. The empty row has no characters and belongs to no class.
    const std::vector<Row> rows{
        {"\r\n", 1, 2, false, false, true},
        {"e\u0303", 1, 2, true, false, false}, // a letter plus a combining mark
        {"\u00A0", 1, 1, false, false, true},  // no-break space
        {"\uFF17", 1, 1, false, true, false},  // full-width seven
        {"\u01C5", 1, 1, true, false, false},  // title-case digraph
        {"\u00BD", 1, 1, false, true, false},  // one half
        {"\u0303", 1, 1, false, false, false}, // a lone combining tilde is a mark, not a letter
        {"", 0, 0, false, false, false},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(charactersAsWritten(row.text).size(), row.characters) << row.text;
        EXPECT_EQ(unicodeScalars(row.text).size(), row.scalars) << row.text;
        EXPECT_EQ(isLetterCharacter(row.text), row.letter) << row.text;
        EXPECT_EQ(isNumberCharacter(row.text), row.number) << row.text;
        EXPECT_EQ(isWhitespace(row.text), row.whiteSpace) << row.text;
    }
}

TEST(Unicode, ScalarPropertiesTable) {
    struct Row {
        char32_t scalar;
        bool inLetterSet;
        bool decimalDigit;
        bool whiteSpace;
        bool diacritic;
        std::optional<double> value;
    };
    // The letter set is wider than the letter test for characters: U+0303 is in it here, though
    // the same mark alone is no letter in the table above. A numeric value is likewise independent
    // of being a decimal digit, as one half and the Han five show.
    const std::vector<Row> rows{
        {U'a', true, false, false, false, std::nullopt},
        {U'\u0303', true, false, false, true, std::nullopt},
        {U'\u00A0', false, false, true, false, std::nullopt},
        {U'\uFF17', false, true, false, false, 7},
        {U'\u0663', false, true, false, false, 3}, // Arabic-Indic three
        {U'\u00BD', false, false, false, false, 0.5},
        {U'\u4E94', true, false, false, false, 5}, // a Han numeral is a letter with a value
        {U'\u01C5', true, false, false, false, std::nullopt},
        {U'^', false, false, false, true, std::nullopt},
        {U'\n', false, false, true, false, std::nullopt},
    };
    for (const Row &row : rows) {
        // Converted to a number for the failure message, because C++20 does not let a char32_t be
        // written to a narrow stream.
        const auto code = static_cast<unsigned>(row.scalar);
        EXPECT_EQ(isInLetterSet(row.scalar), row.inLetterSet) << code;
        EXPECT_EQ(isDecimalDigit(row.scalar), row.decimalDigit) << code;
        EXPECT_EQ(isWhiteSpace(row.scalar), row.whiteSpace) << code;
        EXPECT_EQ(isDiacritic(row.scalar), row.diacritic) << code;
        EXPECT_EQ(numericValue(row.scalar), row.value) << code;
    }
}

TEST(Unicode, NormalizationFormsAndFullCaseMapping) {
    struct Row {
        const char *text, *nfc, *nfd, *nfkc, *lower, *upper;
    };
    // The digraph U+01C5 changes only under the compatibility form, since its decomposition is not
    // a canonical one, and its title-case form differs from both its lower and its upper case.
    // Case mapping may also lengthen a text: sharp s becomes "SS", and U+0130 becomes "i" plus a
    // combining dot.
    const std::vector<Row> rows{
        {"e\u0301", "\u00E9", "e\u0301", "\u00E9", "e\u0301", "E\u0301"}, // case mapping keeps the spelling
        {"\uFF17\uFF18", "\uFF17\uFF18", "\uFF17\uFF18", "78", "\uFF17\uFF18", "\uFF17\uFF18"},
        {"\u01C5", "\u01C5", "\u01C5", "D\u017E", "\u01C6", "\u01C4"},
        {"Stra\u00DFe", "Stra\u00DFe", "Stra\u00DFe", "Stra\u00DFe", "stra\u00DFe", "STRASSE"},
        {"\u0130", "\u0130", "I\u0307", "\u0130", "i\u0307", "\u0130"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(canonicallyComposed(row.text), row.nfc) << row.text;
        EXPECT_EQ(canonicallyDecomposed(row.text), row.nfd) << row.text;
        EXPECT_EQ(compatibilityComposed(row.text), row.nfkc) << row.text;
        EXPECT_EQ(lowercased(row.text), row.lower) << row.text;
        EXPECT_EQ(uppercased(row.text), row.upper) << row.text;
    }
    EXPECT_EQ(canonicallyDecomposed("\u00E9"), "e\u0301");
    EXPECT_EQ(lowercased("bad\xFF"), "bad\uFFFD");
}

namespace sonvale::platform::text {
namespace {

TEST(UnicodeCaseAndClassesTest, CaseMappingAndCompatibilityDecomposition) {
    // The capital sigma ends a word, so it becomes the final form U+03C2 and not U+03C3.
    // Lower-casing therefore depends on the neighbouring letters and cannot be done scalar by
    // scalar.
    EXPECT_EQ(lowercased("HeLLo \u00C9T\u00C9 \u0391\u03A3"), "hello \u00E9t\u00E9 \u03B1\u03C2");
    EXPECT_EQ(uppercased("stra\u00DFe"), "STRASSE");
    // The compatibility form also takes apart what canonical decomposition leaves alone: the
    // ligature becomes "fi" and the circled one a plain "1".
    EXPECT_EQ(compatibilityDecomposed("\u00E9\uFB01\u2460"), "e\u0301fi1");
    EXPECT_EQ(lowercased(""), "");
}

TEST(UnicodeCaseAndClassesTest, WordAndWhiteSpaceClasses) {
    // Combining marks and the zero-width joiner count as word scalars, so a word is not broken in
    // the middle of a cluster.
    for (const char32_t c : {U'a', U'Z', U'7', U'_', U'\u0301', U'\u00E9', U'\u4E2D', U'\u0663', U'\u200D'})
        EXPECT_TRUE(isWordScalar(c)) << static_cast<unsigned>(c);
    for (const char32_t c : {U'.', U'[', U' ', U'\n', U'\u2014', U'$'})
        EXPECT_FALSE(isWordScalar(c)) << static_cast<unsigned>(c);
    for (const char32_t c : {U' ', U'\t', U'\n', U'\u00A0', U'\u3000', U'\u2028'})
        EXPECT_TRUE(isWhiteSpace(c)) << static_cast<unsigned>(c);
    EXPECT_FALSE(isWhiteSpace(U'x'));
    EXPECT_TRUE(isLowercaseLetter(U'\u00E9'));
    EXPECT_FALSE(isLowercaseLetter(U'\u00C9'));
    EXPECT_FALSE(isLowercaseLetter(U'1'));
}

} // namespace
} // namespace sonvale::platform::text

TEST(UnicodeCaseAndClassesTest, ControlFormatClassesAndDiacriticFolding) {
    EXPECT_TRUE(isControlScalar(U'\0'));
    EXPECT_TRUE(isControlScalar(U'\x1B'));
    // The zero-width joiner is a format character, not a control, so only the wider test on the
    // next line accepts it.
    EXPECT_FALSE(isControlScalar(U'\u200D'));
    EXPECT_TRUE(isControlOrFormatScalar(U'\u200D'));
    EXPECT_TRUE(isControlOrFormatScalar(U'\uFEFF'));
    EXPECT_FALSE(isControlOrFormatScalar(U' '));
    EXPECT_EQ(foldedWithoutDiacritics("Caf\u00E9"), "Cafe");
    EXPECT_EQ(foldedWithoutDiacritics("Cafe\u0301"), "Cafe");
    EXPECT_EQ(foldedWithoutDiacritics("\u00C5ngstr\u00F6m"), "Angstrom");
    // The strokes in these letters are not combining marks. Unicode gives the letters no
    // decomposition, so there is nothing to remove and they stay as they are.
    EXPECT_EQ(foldedWithoutDiacritics("\u00F8l \u0142"), "\u00F8l \u0142");
    EXPECT_EQ(foldedWithoutDiacritics("\uD55C\uAE00"), "\uD55C\uAE00") << "Hangul syllables compose again";
    EXPECT_EQ(utf8FromScalars(U"a\u00E9\U0001F600"), "a\u00E9\U0001F600");
    // A surrogate and a value past the last code point have no UTF-8 encoding; each is replaced on
    // its own, so the number of scalars is kept.
    EXPECT_EQ(utf8FromScalars(std::u32string{0xD800, 0x110000}), "\uFFFD\uFFFD");
}
