/*
 * Exercises the C interface as a caller would: text and a language code go in, and an allocated
 * string or NULL comes out. Refused arguments give NULL, whereas valid text without anything to
 * rewrite, even empty text, still gives a string. The language tests share a pattern of a number
 * read out, outer white space trimmed and foreign text left as it was.
 */
#include "dictel/dictel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The result of nemo_tn_fst as a value, its buffer released.
std::optional<std::string> tn_fst(const char *text, const char *language) {
    // The returned buffer belongs to the caller and must go back through nemo_free_string, so the
    // text is copied first.
    char *out = nemo_tn_fst(text, language);
    if (out == nullptr)
        return std::nullopt;
    std::string copy(out);
    nemo_free_string(out);
    return copy;
}

TEST(CInterface, RefusesMissingOrInvalidArguments) {
    struct Case {
        const char *name;
        const char *text;
        const char *language;
    };
    // The text must be valid UTF-8 and the code an exact, supported lowercase one. The literal
    // after byte 0xFF is split because a hex escape would otherwise swallow the following b as
    // another digit.
    const Case cases[] = {
        {"NULL text", nullptr, "en"},
        {"NULL code", "text", nullptr},
        {"byte 0xFF",
         "a\xFF"
         "b",
         "en"},
        {"surrogate", "\xED\xA0\x80", "en"},
        {"overlong", "\xC0\xAF", "en"},
        {"cut character", "caf\xC3", "en"},
        {"invalid code", "text", "e\xFF"},
        {"code EN", "text", "EN"},
        {"code e", "text", "e"},
        {"code eng", "text", "eng"},
        {"empty code", "text", ""},
        {"code it", "text", "it"},
    };
    // nullopt differs from an empty string, so a refusal cannot be mistaken for an empty result.
    for (const Case &c : cases)
        EXPECT_EQ(tn_fst(c.text, c.language), std::nullopt) << c.name;
}

TEST(CInterface, SpanishReadsNumbersAndKeepsOtherWords) {
    EXPECT_EQ(tn_fst("  Tengo 2 años.\t", "es"), "Tengo dos años.");
    EXPECT_EQ(tn_fst("", "es"), "");
    EXPECT_EQ(tn_fst("我有3个苹果。", "es"), "我有3个苹果。");
}

TEST(CInterface, HindiReadsNumbersAndKeepsOtherWords) {
    // The blank before the closing danda disappears, although the input has one there.
    EXPECT_EQ(tn_fst("  मेरे पास 3 सेब हैं ।\t", "hi"), "मेरे पास तीन सेब हैं।");
    EXPECT_EQ(tn_fst("", "hi"), "");
    EXPECT_EQ(tn_fst("I have 2 apples.", "hi"), "I have दो apples.");
}

TEST(CInterface, GermanAndFrenchReadNumbersAndKeepOtherWords) {
    EXPECT_EQ(tn_fst("  Ich habe 2 Äpfel.\t", "de"), "Ich habe zwei Äpfel.");
    EXPECT_EQ(tn_fst("J'ai 21 ans.", "fr"), "J'ai vingt et un ans.");
    for (const char *language : {"de", "fr"}) {
        EXPECT_EQ(tn_fst("", language), "") << language;
        EXPECT_EQ(tn_fst("我有3个苹果。", language), "我有3个苹果。") << language;
    }
}

TEST(CInterface, MandarinAndJapaneseReadNumbersWithoutAddingBlanks) {
    EXPECT_EQ(tn_fst("我有3个苹果。", "zh"), "我有三个苹果。");
    EXPECT_EQ(tn_fst("りんごを3個買った。", "ja"), "りんごを三個買った。");
    // Blanks already between words survive; only the outer ones are trimmed, and none is added
    // around the number.
    EXPECT_EQ(tn_fst("  I have 2 apples.\t", "zh"), "I have 二 apples.");
    EXPECT_EQ(tn_fst("", "ja"), "");
}

TEST(CInterface, EnglishReadsNumbersAndKeepsOtherWords) {
    EXPECT_EQ(tn_fst("  I have 2 apples.\t", "en"), "I have two apples.");
    EXPECT_EQ(tn_fst("", "en"), "");
    EXPECT_EQ(tn_fst("我有3个苹果。", "en"), "我有3个苹果。");
}

TEST(CInterface, VersionIsOneConstantText) {
    EXPECT_STREQ(nemo_version(), "0.3.0");
    // Compares the pointers, not the characters: both calls must return the same address, so there
    // is nothing to free.
    EXPECT_EQ(nemo_version(), nemo_version());
}

TEST(CInterface, FreeingNullIsHarmless) {
    nemo_free_string(nullptr);
}

} // namespace
