/*
 * Exercises the byte-level BPE tokenizer through edited copies of one small tokenizer.json
 * description. A test changes the vocabulary, merges, added tokens or pre-tokenizer, builds a
 * tokenizer from the result, and checks the ids or the error text. In the base description a
 * byte's character has the byte value as its id, so text that no merge touches encodes to its own
 * bytes. The first test stands apart and checks the speaker and emotion constants.
 */
#include "Sonvale/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

#include "NeuTtsRig.hpp"
#include "Sonvale/TTS/NeuTts/NeuTtsConstants.hpp"
#include "Sonvale/TTS/NeuTts/Tokenizer/NeuTtsTokenizerError.hpp"
#include "support/FileContents.hpp"
#include "support/HostileFiles.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace sonvale {
namespace {
namespace neutts_bpe_tokenizer_test {

using nlohmann::json;
using testing::neuTtsTokenizer;
using testing::neuTtsTokenizerJson;

using Ids = std::vector<std::int64_t>;

// Gives the ids expected when no merge applies. The loop variable is unsigned because a signed
// char would turn byte 0xC3 into -61.
Ids bytesOf(std::string_view text) {
    Ids all;
    for (const unsigned char byte : text)
        all.push_back(byte);
    return all;
}

TEST(NeuTtsConstants, ListsAndDefaults) {
    namespace K = NeuTtsConstants;
    EXPECT_EQ(std::vector<std::string_view>(K::speakers.begin(), K::speakers.end()),
              (std::vector<std::string_view>{"emily", "paul", "sophie", "steven"}));
    EXPECT_EQ(std::vector<std::string_view>(K::emotions.begin(), K::emotions.end()),
              (std::vector<std::string_view>{"angry", "disgusted", "fearful", "happy", "neutral", "sad", "surprised"}));
    // The defaults must be members of their lists, so removing or renaming a list entry has to
    // keep them in step.
    EXPECT_NE(std::find(K::speakers.begin(), K::speakers.end(), K::defaultSpeaker), K::speakers.end());
    EXPECT_NE(std::find(K::emotions.begin(), K::emotions.end(), K::defaultEmotion), K::emotions.end());
    EXPECT_EQ(K::layerCacheElements, 1'048'576);
}

TEST(NeuTtsBpeTokenizer, EncodesBytesWithoutRecognisingSpecialTokens) {
    const auto tokenizer = neuTtsTokenizer(neuTtsTokenizerJson());
    EXPECT_TRUE(tokenizer->encode("").empty());
    // Every byte character is its byte value here, so the text comes back byte for byte.
    const std::string text = "Say <|speech_0|> and <|TEXT_PROMPT_START|>\n\u00E9!";
    // Special token text inside the input is encoded as ordinary characters. Its single id is
    // reachable only by asking tokenId for it, as the next check does.
    EXPECT_EQ(tokenizer->encode(text), bytesOf(text));
    EXPECT_EQ(tokenizer->tokenId("<|speech_0|>"), testing::neutts_ids::speechZero);
}

TEST(NeuTtsBpeTokenizer, MergeEntriesRanksAndUnknownSymbols) {
    json description = neuTtsTokenizerJson();
    auto &vocab = description["model"]["vocab"];
    vocab["ab"] = 300;
    vocab["bc"] = 301;
    vocab["hi"] = 302;
    vocab.erase("\u00A9"); // the second byte of "é"
    // "a b" comes back as a pair at index 3, after "b c" at 2: the later index of a repeated key holds.
    // The three-string entry is skipped but counted.
    description["model"]["merges"] =
        json::array({"a b", json::array({"x", "y", "z"}), "b c", json::array({"a", "b"}), json::array({"h", "i"})});
    const auto tokenizer = neuTtsTokenizer(description);
    // The lower index merges first. With "b c" at 2 and "a b" at 3, b and c join to 301 and a is
    // left alone. Had the first "a b" at index 0 counted, the result would be 300 followed by c.
    EXPECT_EQ(tokenizer->encode("abc"), (std::vector<std::int64_t>{'a', 301}));
    // The pair written as a two-string array works like the "h i" string form.
    EXPECT_EQ(tokenizer->encode("hi"), (std::vector<std::int64_t>{302}));
    // "é" is C3 A9: the unknown second byte character is dropped, the first kept.
    EXPECT_EQ(tokenizer->encode("\u00E9"), (std::vector<std::int64_t>{0xC3}));
}

TEST(NeuTtsBpeTokenizer, SplitPatternComesFromTheFileWhenItHasOne) {
    json description = neuTtsTokenizerJson();
    description["model"]["vocab"]["12"] = 400;
    description["model"]["merges"] = json::array({"1 2"});
    // The built-in pattern cuts numbers into single digits, so "12" never merges.
    EXPECT_EQ(neuTtsTokenizer(description)->encode("123"), bytesOf("123"));
    // Within a sequence, the ByteLevel step and the split on a plain String are passed over, and
    // the split with a Regex supplies the pattern. It cuts "123" into "12" and "3", so the merge
    // can now apply inside the first piece.
    description["pre_tokenizer"] = {
        {"type", "Sequence"},
        {"pretokenizers", json::array({{{"type", "ByteLevel"}},
                                       {{"type", "Split"}, {"pattern", {{"String", " "}}}},
                                       {{"type", "Split"}, {"pattern", {{"Regex", "\\d{2}|."}}}}})}};
    EXPECT_EQ(neuTtsTokenizer(description)->encode("123"), (std::vector<std::int64_t>{400, '3'}));
    // A Split that stands alone, outside a sequence, is honoured as well.
    description["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "\\d{2}|."}}}};
    EXPECT_EQ(neuTtsTokenizer(description)->encode("123"), (std::vector<std::int64_t>{400, '3'}));
    // A sequence without a Split falls back to the built-in pattern, so the digits are separate
    // again.
    description["pre_tokenizer"] = {{"type", "Sequence"}, {"pretokenizers", json::array({{{"type", "ByteLevel"}}})}};
    EXPECT_EQ(neuTtsTokenizer(description)->encode("123"), bytesOf("123"));
}

TEST(NeuTtsBpeTokenizer, TokenIdPrefersAddedTokens) {
    json description = neuTtsTokenizerJson();
    // This text is also an added token. The added token's id has to win over the 77 set here.
    description["model"]["vocab"]["<|TEXT_PROMPT_END|>"] = 77;
    description["model"]["vocab"]["only-vocab"] = 78;
    // A vocabulary value that is not an integer, or an added token without an id, does not stop
    // loading. Looking such a token up gives no value.
    description["model"]["vocab"]["fraction"] = 1.5;
    description["added_tokens"].push_back({{"content", "no-id"}});
    const auto tokenizer = neuTtsTokenizer(description);
    EXPECT_EQ(tokenizer->tokenId("<|TEXT_PROMPT_END|>"), testing::neutts_ids::promptEnd);
    EXPECT_EQ(tokenizer->tokenId("only-vocab"), 78);
    EXPECT_EQ(tokenizer->tokenId("fraction"), std::nullopt);
    EXPECT_EQ(tokenizer->tokenId("no-id"), std::nullopt);
    EXPECT_EQ(tokenizer->tokenId("<|SPEECH_GENERATION_END|>"), testing::neutts_ids::generationEnd);
}

TEST(NeuTtsBpeTokenizer, MalformedFilesAreRefused) {
    json noMerges = neuTtsTokenizerJson();
    noMerges["model"].erase("merges");
    json vocabArray = neuTtsTokenizerJson();
    vocabArray["model"]["vocab"] = json::array();
    // Each row pairs a broken description with the part of the message that follows the common
    // prefix. An array in place of the vocab object counts as missing.
    const struct {
        std::string text;
        std::string detail;
    } cases[] = {
        {"[1, 2]", "root is not an object"},
        {R"({"model": []})", "missing model.vocab"},
        {vocabArray.dump(), "missing model.vocab"},
        {noMerges.dump(), "missing model.merges"},
    };
    const testing::TemporaryDirectory folder;
    for (const auto &c : cases) {
        // The same file is overwritten for each row, so the folder has to outlive the loop.
        testing::writeFile(folder / "tokenizer.json", c.text);
        try {
            NeuTtsBpeTokenizer tokenizer(folder / "tokenizer.json");
            ADD_FAILURE() << c.detail;
        } catch (const NeuTtsTokenizerError &error) {
            EXPECT_EQ(std::string(error.what()), "Malformed tokenizer.json: " + c.detail);
        }
    }
    json badPattern = neuTtsTokenizerJson();
    // A pattern that does not compile surfaces as std::invalid_argument while the tokenizer is
    // being built, before any text is encoded.
    badPattern["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "(unclosed"}}}};
    EXPECT_THROW(neuTtsTokenizer(badPattern), std::invalid_argument);

    // Every kind is refused naming the file, a tokenizer without vocabulary included.
    json noVocab = neuTtsTokenizerJson();
    noVocab["model"]["vocab"] = json::object();
    // The size is one byte over 32 MiB, 33,554,433. The lambda catches std::exception, so the
    // refusal's text is compared whatever its exact type.
    testing::expectHostileFilesRefused(
        folder.path(), "tokenizer.json", (32u << 20) + 1,
        [](const std::filesystem::path &file) {
            try {
                NeuTtsBpeTokenizer tokenizer(file);
            } catch (const std::exception &error) {
                return std::string(error.what());
            }
            return std::string("no error");
        },
        testing::allHostileFilesAndHeaderOnly(), neuTtsTokenizerJson().dump(), noVocab.dump());
}

TEST(NeuTtsBpeTokenizer, ARunawaySplitPatternFailsInsteadOfHanging) {
    json description = neuTtsTokenizerJson();
    // Nested repeats make a failed match explode: a run of 40 letters a can be divided among the
    // groups in 2^39 ways, and without a closing b a backtracking search may try them all.
    description["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "(a+)+b"}}}};
    const auto tokenizer = neuTtsTokenizer(description);
    // The same pattern matches at once when the b is present, so the pattern itself is accepted
    // and only the long search fails.
    EXPECT_EQ(tokenizer->encode("aab"), bytesOf("aab"));
    try {
        // The time limit acts during encode, not at construction, so callers must expect
        // NeuTtsTokenizerError from encode too.
        tokenizer->encode(std::string(40, 'a'));
        ADD_FAILURE() << "the search was not stopped";
    } catch (const NeuTtsTokenizerError &error) {
        EXPECT_EQ(std::string(error.what()), "Malformed tokenizer.json: split pattern ran past its time limit");
    }
}

} // namespace neutts_bpe_tokenizer_test
} // namespace
} // namespace sonvale
