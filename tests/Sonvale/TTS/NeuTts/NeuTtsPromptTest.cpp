/*
 * Checks how a prompt is turned into token ids, how speech codes are taken back out of generated
 * ids, and how speaker references are read. The small test tokenizer gives each byte its own value
 * as id, so expected prompts can be spelled out from plain strings and a few special ids. Valid
 * requests are compared id by id; refused ones go through `promptError`, which hands back the
 * thrown error so that its kind and message can be compared.
 */
#include "Sonvale/TTS/NeuTts/NeuTtsPrompt.hpp"

#include "NeuTtsRig.hpp"
#include "Sonvale/TTS/NeuTts/NeuTtsPromptError.hpp"
#include "Sonvale/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "platform/core/JsonReader.hpp"
#include "support/HostileFiles.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace sonvale {
namespace {
namespace neutts_prompt_test {

namespace ids = testing::neutts_ids;
using Reference = NeuTtsPrompt::SpeakerReference;
using Ids = std::vector<std::int64_t>;

// Shared by the tests because it is immutable; tests that need a token missing build their own
// tokenizer.
const NeuTtsBpeTokenizer &tokenizer() {
    static const auto instance = testing::neuTtsTokenizer(testing::neuTtsTokenizerJson());
    return *instance;
}

Ids bytesOf(std::string_view text) {
    Ids all;
    // The unsigned type matters: a byte of 0x80 or more would otherwise become a negative id.
    for (const unsigned char byte : text)
        all.push_back(byte);
    return all;
}

Ids joined(std::initializer_list<Ids> parts) {
    Ids all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The error `build` throws, or a failure.
NeuTtsPromptError promptError(const std::function<void()> &build) {
    try {
        build();
    } catch (const NeuTtsPromptError &error) {
        return error;
    }
    ADD_FAILURE() << "no prompt error";
    return NeuTtsPromptError::invalidReference("none");
}

TEST(NeuTtsPrompt, NeutralAndEmotionLayouts) {
    const Reference reference{{0, 7, 65535}, "Ref."};
    const Ids codes{ids::speechZero, ids::speechZero + 7, ids::speechZero + 65535};
    // Neutral: one string, the text's first word keeps its leading space.
    EXPECT_EQ(NeuTtsPrompt::buildIds(tokenizer(), "Go", reference, "neutral"),
              joined({{ids::promptStart}, bytesOf("Ref. Go"), {ids::promptEnd, ids::generationStart}, codes}));
    // "sad" is the sixth emotion, the fifth with a tag.
    EXPECT_EQ(NeuTtsPrompt::buildIds(tokenizer(), "Go", reference, "sad"),
              joined({{ids::promptStart},
                      bytesOf("Ref."),
                      {ids::firstEmotionTag + 4},
                      bytesOf("Go"),
                      {ids::promptEnd, ids::generationStart},
                      codes}));
}

// Two steps are needed: NFKC turns the fullwidth A into "A" and the ligature into "fi", but it
// leaves curly quotes alone, so those are folded separately. Both the spoken text and the
// reference text go through this.
TEST(NeuTtsPrompt, QuotesAreFoldedAndTextIsNfkc) {
    const Reference reference{{1}, "\u201CIt\u2019s\u201D"};
    const Reference plain{{1}, "\"It's\""};
    EXPECT_EQ(NeuTtsPrompt::buildIds(tokenizer(), "\u2018a\u2019 \uFF21 \uFB01", reference, "happy"),
              NeuTtsPrompt::buildIds(tokenizer(), "'a' A fi", plain, "happy"));
}

TEST(NeuTtsPrompt, TheWindowTakes768IdsAndNoMore) {
    // Start, "x y" (three bytes), end and generation start: six ids around the codes.
    const auto withCodes = [](std::size_t count) { return Reference{Ids(count, 3), "x"}; };
    // 762 codes and the six other ids fill the window exactly; one more code makes 769 and is
    // refused rather than cut.
    EXPECT_EQ(NeuTtsPrompt::buildIds(tokenizer(), "y", withCodes(762), "neutral").size(), 768U);
    const auto error = promptError([&] { NeuTtsPrompt::buildIds(tokenizer(), "y", withCodes(763), "neutral"); });
    EXPECT_EQ(error.kind(), NeuTtsPromptErrorCode::promptTooLong);
    EXPECT_STREQ(error.what(), "Prompt is 769 tokens; prefill window is 768. Use shorter text.");
}

TEST(NeuTtsPrompt, RefusedRequests) {
    const auto withoutSad = testing::neuTtsTokenizer(testing::neuTtsTokenizerJson({"<|SAD|>"}));
    // Two tokens are missing, and the error is expected to name the speech token, which fixes the
    // order of the lookups.
    const auto withoutTwo =
        testing::neuTtsTokenizer(testing::neuTtsTokenizerJson({"<|speech_0|>", "<|TEXT_PROMPT_START|>"}));
    // The normal entry is left out first so that the vocabulary has a single `<|speech_0|>`. Code
    // 1000 is a valid code, but 2147483000 + 1000 = 2147484000 exceeds the 32-bit maximum of
    // 2147483647.
    auto farSpeech = testing::neuTtsTokenizerJson({"<|speech_0|>"});
    farSpeech["added_tokens"].push_back({{"content", "<|speech_0|>"}, {"id", 2147483000}});
    const auto far = testing::neuTtsTokenizer(farSpeech);
    const Reference reference{{1, 2}, "Ref."};
    // The functions capture the tokenizers and the reference by reference, so they must run while
    // this test's locals are alive.
    const struct {
        const char *what;
        std::function<void()> build;
        NeuTtsPromptErrorCode kind;
        std::string message;
    } cases[] = {
        {"emotion case", [&] { NeuTtsPrompt::buildIds(tokenizer(), "a", reference, "Sad"); },
         NeuTtsPromptErrorCode::unknownEmotion,
         "Unknown emotion 'Sad'. Available: angry, disgusted, fearful, happy, neutral, sad, surprised"},
        {"missing tag", [&] { NeuTtsPrompt::buildIds(*withoutSad, "a", reference, "sad"); },
         NeuTtsPromptErrorCode::missingSpecialToken, "Special token <|SAD|> missing from tokenizer vocabulary"},
        {"first missing", [&] { NeuTtsPrompt::buildIds(*withoutTwo, "a", reference, "neutral"); },
         NeuTtsPromptErrorCode::missingSpecialToken, "Special token <|speech_0|> missing from tokenizer vocabulary"},
        {"negative code",
         [&] {
             NeuTtsPrompt::buildIds(tokenizer(), "a", Reference{{1, -1}, "r"}, "neutral");
         },
         NeuTtsPromptErrorCode::invalidReference, "Invalid speaker reference: code -1 at index 1 is outside 0…65535"},
        {"code past the codebook",
         [&] {
             NeuTtsPrompt::buildIds(tokenizer(), "a", Reference{{65536}, "r"}, "neutral");
         },
         NeuTtsPromptErrorCode::invalidReference,
         "Invalid speaker reference: code 65536 at index 0 is outside 0…65535"},
        {"id past 32 bits",
         [&] {
             NeuTtsPrompt::buildIds(*far, "a", Reference{{1000}, "r"}, "neutral");
         },
         NeuTtsPromptErrorCode::invalidReference,
         "Invalid speaker reference: speech token id 2147484000 for code 1000 is beyond 32 bits"},
    };
    for (const auto &c : cases) {
        const auto error = promptError(c.build);
        EXPECT_EQ(error.kind(), c.kind) << c.what;
        EXPECT_EQ(std::string(error.what()), c.message) << c.what;
    }
    // Only the emotion whose tag is missing fails.
    EXPECT_NO_THROW(NeuTtsPrompt::buildIds(*withoutSad, "a", reference, "neutral"));
    EXPECT_EQ(NeuTtsPromptError::unknownSpeaker("Emily").what(),
              std::string("Unknown speaker 'Emily'. Available: emily, paul, sophie, steven"));
}

TEST(NeuTtsPrompt, ExtractCodesKeepsOnlySpeechTokens) {
    EXPECT_TRUE(NeuTtsPrompt::extractCodes(tokenizer(), Ids{ids::generationEnd}).empty());
    // A token counts as speech when its id minus `speechZero` lies in 0 to 65535, both ends
    // included. The byte id 65, the id just below the range, the id just above it and the end
    // token are dropped; the rest keep their order.
    EXPECT_EQ(NeuTtsPrompt::extractCodes(tokenizer(),
                                         Ids{ids::speechZero + 4, 65, ids::speechZero - 1, ids::speechZero + 65535,
                                             ids::speechZero + 65536, ids::speechZero, ids::generationEnd}),
              (Ids{4, 65535, 0}));
    const auto withoutSpeech = testing::neuTtsTokenizer(testing::neuTtsTokenizerJson({"<|speech_0|>"}));
    EXPECT_EQ(promptError([&] { NeuTtsPrompt::extractCodes(*withoutSpeech, Ids{1}); }).payload(), "<|speech_0|>");
}

TEST(NeuTtsPrompt, SpeakerReferenceJson) {
    const Reference reference{{0, 65535, 12}, "Hello there."};
    const auto back = Reference::fromJson(reference.toJson());
    EXPECT_EQ(back.codes, reference.codes);
    EXPECT_EQ(back.text, reference.text);
    // Unknown keys are ignored, while a missing key, a wrong type or a fractional code is an
    // error.
    EXPECT_EQ(Reference::fromJson(R"({"text": "t", "codes": [1], "extra": true})").codes, Ids{1});
    for (const char *bad : {R"({"codes": [1]})", R"({"text": "t"})", R"({"codes": "1", "text": "t"})",
                            R"({"codes": [1.5], "text": "t"})", R"({"codes": [1], "text": 2})", "[1]", "{"})
        EXPECT_THROW(Reference::fromJson(bad), ::platform::JsonReadError) << bad;
    // This number is valid JSON but too large for a signed 64-bit code, so it is reported as a bad
    // reference and not as a JSON error.
    EXPECT_EQ(promptError([] { Reference::fromJson(R"({"codes": [18446744073709551615], "text": "t"})"); }).kind(),
              NeuTtsPromptErrorCode::invalidReference);

    // A file is read within a bound, and its errors name it.
    const testing::TemporaryDirectory folder;
    // The size passed is 16777217 bytes, one more than 16 MiB. The callback turns the exception
    // into its text so that the helper can examine the message.
    testing::expectHostileFilesRefused(
        folder.path(), "paul.json", (16u << 20) + 1,
        [](const std::filesystem::path &file) {
            try {
                Reference::read(file);
            } catch (const std::exception &error) {
                return std::string(error.what());
            }
            return std::string("no error");
        },
        testing::allHostileFiles(), reference.toJson());
}

} // namespace neutts_prompt_test
} // namespace
} // namespace sonvale
