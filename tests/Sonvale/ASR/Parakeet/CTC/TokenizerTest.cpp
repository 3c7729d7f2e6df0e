/*
 * Exercises the BPE tokenizer and the CTC wrapper around it on small tokenizer.json files written
 * to a temporary folder. The fixture puts one shared vocabulary at the folder's root before each
 * of its tests, and tests that need another file write it to a subfolder of their own. Loading,
 * merging, the fallback for unknown pieces and the exact error texts are checked on the BPE class
 * first. The wrapper's tests then cover its pair of encodings and how it reports the inner
 * failures.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/BpeTokenizer.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/BpeTokenizerError.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcTokenizer.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcTokenizerError.hpp"
#include "support/ErrorText.hpp"
#include "support/HostileFiles.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace sonvale {
namespace {
namespace tokenizer_test {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

// The stream is a temporary, so it is flushed and closed at the end of its statement and a load on
// the next line sees the whole text. Writing to the same folder again replaces the earlier file.
void writeTokenizer(const fs::path &folder, const std::string &json) {
    fs::create_directories(folder);
    std::ofstream(folder / "tokenizer.json") << json;
}

// Pieces: every letter alone, "▁" (1), the merges below, and an added "<unk>" (99).
const char *kTokenizer = R"({
  "model": {"type": "BPE",
            "vocab": {"<unk>": 0, "▁": 1, "a": 2, "b": 3, "c": 4, "ab": 5, "abc": 6, "n": 7, "e": 8, "w": 9,
                      "y": 10, "o": 11, "r": 12, "k": 13, "▁n": 14, "▁ne": 15, "▁new": 16, "▁y": 17},
            "merges": ["a b", "ab c", "▁ n", "▁n e", "▁ne w", "▁ y", "", "single", "a b"]},
  "added_tokens": [{"content": "<unk>", "id": 99}, {"content": 3, "id": 4}, {"content": "zz"}]
})";

class TokenizerTest : public ::testing::Test {
protected:
    void SetUp() override { writeTokenizer(temp.path(), kTokenizer); }
    TemporaryDirectory temp;
};

// Rank is the position in the list, so order matters here. The empty rule and "single" have no two
// parts and are dropped, while the repeated "a b" stays as a seventh entry. Of the added tokens
// only "<unk>" has both a string content and an id.
TEST_F(TokenizerTest, ReadsRulesInOrderAndDropsMalformedOnes) {
    const auto tokenizer = BpeTokenizer::load(temp.path());
    const std::vector<BpeTokenizer::Merge> expected{{"a", "b"},   {"ab", "c"}, {"▁", "n"}, {"▁n", "e"},
                                                    {"▁ne", "w"}, {"▁", "y"},  {"a", "b"}};
    EXPECT_EQ(tokenizer->merges(), expected);
    EXPECT_EQ(tokenizer->addedTokens(), (std::unordered_map<std::string, int>{{"<unk>", 99}}));

    // Leading spaces are skipped and the split is at the first space after that, so "a  b" keeps
    // the second space in its right part. "ab" has nothing to split and disappears.
    writeTokenizer(temp / "spaced", R"({"model": {"type": "BPE", "vocab": {}, "merges": ["a  b", "  x y", "ab"]}})");
    EXPECT_EQ(BpeTokenizer::load(temp / "spaced")->merges(),
              (std::vector<BpeTokenizer::Merge>{{"a", " b"}, {"x", "y"}}));
}

TEST_F(TokenizerTest, EncodesByRankedMergesFoldingCaseAndCompatibilityForms) {
    const auto tokenizer = BpeTokenizer::load(temp.path());
    struct Case {
        const char *text;
        bool boundary;
        std::vector<int> ids;
    };
    // The boundary flag puts a mark before the text. With it "New" can climb through "▁n" and
    // "▁ne" to "▁new" (16); without it no rule joins n, e and w, so they stay 7, 8, 9. "York"
    // follows a space and gets its mark either way. For the empty text the mark alone remains.
    const std::vector<Case> cases{
        {"abcab", false, {6, 5}},                 // both "a b" first, then "ab c"
        {"ＡＢＣ", false, {6}},                   // full-width letters fold to "abc"
        {"New York", true, {16, 17, 11, 12, 13}}, // "▁new▁york"
        {"New York", false, {7, 8, 9, 17, 11, 12, 13}},
        {"a  b", false, {2, 1, 1, 3}}, // two spaces, two marks
        {"", false, {}},
        {"", true, {1}},
        {"q", false, {99}}, // unknown piece: the added "<unk>" wins over the vocabulary's
    };
    for (const auto &c : cases)
        EXPECT_EQ(tokenizer->encode(c.text, true, c.boundary), c.ids) << c.text << " boundary " << c.boundary;
}

TEST_F(TokenizerTest, UnknownPiecesFallBackToTheVocabularysUnknownThenZero) {
    // Neither file has added tokens, so the lookup goes on to the vocabulary's own "<unk>" (7)
    // and, where that is absent too, to 0.
    writeTokenizer(temp / "vocab-unk", R"({"model": {"type": "BPE", "vocab": {"<unk>": 7, "a": 1}, "merges": []}})");
    writeTokenizer(temp / "no-unk", R"({"model": {"type": "BPE", "vocab": {"a": 1}, "merges": []}})");
    EXPECT_EQ(BpeTokenizer::load(temp / "vocab-unk")->encode("ax", false, false), (std::vector<int>{1, 7}));
    // The boundary mark is itself missing from this vocabulary, so it becomes 0 just as "x" does,
    // with "a" (1) between them.
    EXPECT_EQ(BpeTokenizer::load(temp / "no-unk")->encode("ax", false, true), (std::vector<int>{0, 1, 0}));
}

TEST_F(TokenizerTest, RejectsFilesThatAreNoBpeTokenizer) {
    struct Case {
        const char *json;
        const char *message;
    };
    // A field of the wrong type is reported like an absent one: a string as a vocabulary id, or
    // merges given as pairs instead of strings.
    const std::vector<Case> cases{
        {"[1]", "Invalid JSON: Root is not a dictionary"},
        {" \n", "Invalid JSON: tokenizer.json is empty"},
        {R"({"model": 1})", "Missing required field: model"},
        {R"({"model": {"vocab": {}, "merges": []}})", "Missing required field: model.type"},
        {R"({"model": {"type": "Unigram", "vocab": {}, "merges": []}})",
         "Unsupported tokenizer type: Unigram. Only 'BPE' is supported."},
        {R"({"model": {"type": "BPE", "vocab": {"a": "x"}, "merges": []}})", "Missing required field: model.vocab"},
        {R"({"model": {"type": "BPE", "vocab": {}}})", "Missing required field: model.merges"},
        {R"({"model": {"type": "BPE", "vocab": {}, "merges": [["a", "b"]]}})", "Missing required field: model.merges"},
    };
    // Each round overwrites the same file. ADD_FAILURE does not leave the test, so the remaining
    // cases still run.
    for (const auto &c : cases) {
        writeTokenizer(temp / "bad", c.json);
        try {
            BpeTokenizer::load(temp / "bad");
            ADD_FAILURE() << c.json;
        } catch (const BpeTokenizerError &error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    // The parser's own wording follows the prefix, so only the start is compared: rfind from
    // position 0 gives 0 exactly when the text begins with it.
    writeTokenizer(temp / "bad", "{\"model\": ");
    EXPECT_EQ(testing::errorOf([&] { BpeTokenizer::load(temp / "bad"); })
                  .rfind("Invalid JSON: tokenizer.json is not valid JSON: ", 0),
              0u);
    EXPECT_THROW(BpeTokenizer::load(temp / "absent"), BpeTokenizerError);
}

TEST_F(TokenizerTest, CtcTokenizerOffersBothFormsAndWrapsLoadFailures) {
    const auto tokenizer = CtcTokenizer::load(temp.path());
    // The form with the word mark comes first, the bare one second.
    EXPECT_EQ(tokenizer.encodeVariants("new"), (std::vector<std::vector<int>>{{16}, {7, 8, 9}}));
    // The bare form of an empty text has no ids, yet it still counts as a variant beside the lone
    // mark.
    EXPECT_EQ(tokenizer.encodeVariants("").size(), 2u);
    writeTokenizer(temp / "unk-only", R"({"model": {"type": "BPE", "vocab": {}, "merges": []}})");
    // Mark and letter are both unknown, giving two zeros with the mark and one without.
    EXPECT_EQ(CtcTokenizer::load(temp / "unk-only").encodeVariants("q"), (std::vector<std::vector<int>>{{0, 0}, {0}}));
    // A text whose ids do not change with the mark gives one list.
    writeTokenizer(temp / "merged", R"({"model": {"type": "BPE", "vocab": {"▁q": 3}, "merges": ["▁ q"]},
                                       "added_tokens": [{"content": "q", "id": 3}]})");
    // The merge turns the marked text into "▁q" (3), and the bare "q" is an added token with the
    // same id, so the two equal lists become one.
    EXPECT_EQ(CtcTokenizer::load(temp / "merged").encodeVariants("q"), (std::vector<std::vector<int>>{{3}}));

    try {
        CtcTokenizer::load(temp / "missing");
        ADD_FAILURE();
    } catch (const CtcTokenizerError &error) {
        // An absent file has its own kind, apart from a file that exists but cannot be parsed. The
        // message names the folder that was passed in.
        EXPECT_EQ(error.kind(), CtcTokenizerErrorCode::tokenizerNotFound);
        EXPECT_EQ(std::string(error.what()), "tokenizer.json not found at " + (temp / "missing").string());
    }
    writeTokenizer(temp / "broken", "{not json");
    try {
        CtcTokenizer::load(temp / "broken");
        ADD_FAILURE();
    } catch (const CtcTokenizerError &error) {
        EXPECT_EQ(error.kind(), CtcTokenizerErrorCode::initializationFailed);
        EXPECT_EQ(std::string(error.what()).rfind("Failed to initialize HuggingFace tokenizer: ", 0), 0u);
    }
}

TEST(BpeTokenizerFileTest, RefusesItemsThatAreNoRegularFile) {
    TemporaryDirectory folder;
    // The size handed over is one byte more than 32 MiB.
    testing::expectHostileFilesRefused(folder.path(), "tokenizer.json", (32ull << 20) + 1,
                                       [&](const auto &) {
                                           // Every outcome becomes text for the helper to judge.
                                           // An exception of another type gets a prefix, so it
                                           // cannot pass for the tokenizer's own message.
                                           try {
                                               BpeTokenizer::load(folder.path());
                                           } catch (const BpeTokenizerError &error) {
                                               return std::string(error.what());
                                           } catch (const std::exception &error) {
                                               return std::string("not the tokenizer's error: ") + error.what();
                                           }
                                           return std::string("no error");
                                       });
}

} // namespace tokenizer_test
} // namespace
} // namespace sonvale
