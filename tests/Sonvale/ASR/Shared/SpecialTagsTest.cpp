#include "Sonvale/ASR/Shared/SpecialTags.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {

TEST(SpecialTagsTest, RemovesBarDelimitedTagsOnly) {
    const struct {
        std::string text, kept;
    } cases[] = {
        {"<|en|> Hello world", " Hello world"},
        {"<|en|><|pnc|>a<|x|>b", "ab"},
        {"<||>x", "x"},
        {"<|a|b|>", "<|a|b|>"}, // a bar inside ends the tag early: no tag
        {"<|<|x|>", "<|"},      // the second opening is the tag
        {"<|unclosed", "<|unclosed"},
        {"a <b> |c| <|", "a <b> |c| <|"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(removeSpecialTags(c.text), c.kept) << c.text;
}

TEST(SpecialTagsTest, ListsWhatEachTagHolds) {
    EXPECT_EQ(specialTags("<|en|><|NEUTRAL|><|Speech|><|woitn|> hi <|a|b|> <||>"),
              (std::vector<std::string>{"en", "NEUTRAL", "Speech", "woitn", ""}));
    EXPECT_TRUE(specialTags("plain").empty());
}

TEST(SpecialTagsTest, LongTextNeedsNoDeepRecursion) {
    std::string text;
    for (int k = 0; k < 200000; ++k)
        text += "<|aaaaaaaa|>w";
    EXPECT_EQ(removeSpecialTags(text), std::string(200000, 'w'));
    EXPECT_EQ(removeSpecialTags("<|" + std::string(1 << 20, 'a')), "<|" + std::string(1 << 20, 'a'));
}

} // namespace
} // namespace sonvale
