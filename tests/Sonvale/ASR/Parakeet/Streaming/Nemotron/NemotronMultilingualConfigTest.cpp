/*
 * Loads small metadata.json texts into NemotronMultilingualStreamingConfig and compares the
 * resulting fields, then checks how language codes select prompt ids and how the multilingual
 * tokenizer separates language tags from text. The config tests are tables of JSON snippets:
 * read() writes each one to a temporary folder and runs it through the real loader, after which a
 * per-case lambda inspects the result or a catch block inspects the error. Two kinds of bad input
 * are kept apart: a value of an unusable type falls back to its default, while a well-typed value
 * outside its range is refused. The tokenizer tests mostly share one small vocabulary whose tag
 * ids include malformed and unknown ones.
 */
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"
#include "support/ErrorText.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace sonvale {
namespace {

using Config = NemotronMultilingualStreamingConfig;

// Lets whatever Config::load throws pass through to the caller, which the refusal test depends on.
Config read(const std::string &json) {
    testing::TemporaryDirectory folder;
    // The stream is a temporary, so it is flushed and closed at the end of this statement. A named
    // stream would still be open, perhaps with unwritten text, when load reads the file.
    std::ofstream(folder / "metadata.json") << json;
    return Config::load(folder / "metadata.json");
}

// Compares against literals, so a changed default fails here even if the constructor and the
// loader still agree with each other.
void expectDefaults(const Config &config) {
    const Config defaults;
    EXPECT_EQ(config.sampleRate, 16000);
    EXPECT_EQ(config.melFeatures, 128);
    EXPECT_EQ(config.chunkMelFrames, 112);
    EXPECT_EQ(config.chunkMs, 1120);
    EXPECT_EQ(config.preEncodeCache, 9);
    EXPECT_EQ(config.totalMelFrames, 121);
    EXPECT_EQ(config.vocabSize, 13087);
    // The blank's default is the vocabulary size itself, the first id after 0 to 13086.
    EXPECT_EQ(config.blankIdx, 13087);
    EXPECT_EQ(config.encoderDim, 1024);
    EXPECT_EQ(config.decoderHidden, 640);
    EXPECT_EQ(config.decoderLayers, 2);
    EXPECT_EQ(config.cacheChannelShape, (std::vector<std::int64_t>{1, 24, 56, 1024}));
    EXPECT_EQ(config.cacheTimeShape, (std::vector<std::int64_t>{1, 24, 1024, 8}));
    EXPECT_EQ(config.numPrompts, 128);
    EXPECT_EQ(config.defaultPromptId, 101);
    EXPECT_EQ(config.promptDictionary, (std::map<std::string, std::int64_t>{{"auto", 101}}));
    EXPECT_TRUE(config.langTagTokenIds.empty());
    // 112 mel frames of 160 samples make 17920, which at 16000 Hz is the 1120 ms of chunkMs.
    EXPECT_EQ(config.chunkSamples(), 17920);
}

TEST(NemotronMultilingualConfig, AnEmptyObjectAndTheBuiltInValuesAgree) {
    expectDefaults(Config());
    expectDefaults(read("{}"));
}

// Each check looks at the fields its JSON touches, including those derived from a given key when
// their own key is absent or unusable.
TEST(NemotronMultilingualConfig, KeysTakeDerivedDefaultsAndUnusableValuesCountAsMissing) {
    struct Case {
        const char *json;
        std::function<void(const Config &)> check;
    };
    // A string or a fractional number counts as missing, so chunk_ms "600" and 600.5 both give the
    // derived 56 × 10 = 560, whereas 600.0 is a whole number and is taken as 600.
    const std::vector<Case> cases{
        {R"({"chunk_mel_frames": 56, "pre_encode_cache": 4})",
         [](const Config &c) {
             EXPECT_EQ(c.chunkMs, 560);
             // The expected total is 56 + 9: the derived value adds the built-in 9, not the 4 this
             // document gives.
             EXPECT_EQ(c.totalMelFrames, 65);
             EXPECT_EQ(c.chunkSamples(), 8960);
             EXPECT_EQ(c.preEncodeCache, 4);
         }},
        {R"({"vocab_size": 5000})", [](const Config &c) { EXPECT_EQ(c.blankIdx, 5000); }},
        {R"({"vocab_size": 5000, "blank_idx": 0})",
         [](const Config &c) {
             EXPECT_EQ(c.vocabSize, 5000);
             // Zero is a value like others here; it must not be mistaken for a missing key and
             // replaced by 5000.
             EXPECT_EQ(c.blankIdx, 0);
         }},
        {R"({"chunk_mel_frames": 56, "chunk_ms": "600"})", [](const Config &c) { EXPECT_EQ(c.chunkMs, 560); }},
        {R"({"chunk_mel_frames": 56, "chunk_ms": 600.5})", [](const Config &c) { EXPECT_EQ(c.chunkMs, 560); }},
        {R"({"chunk_ms": 600.0})", [](const Config &c) { EXPECT_EQ(c.chunkMs, 600); }},
        {R"({"prompt_dictionary": {"en": 5, "fr": "9"}})",
         [](const Config &c) {
             // One unusable entry discards the whole dictionary, so the valid "en" is lost too and
             // the built-in one returns.
             EXPECT_EQ(c.promptDictionary, (std::map<std::string, std::int64_t>{{"auto", 101}}));
         }},
        {R"({"prompt_dictionary": {"en": 5, "fr": 9}})",
         [](const Config &c) {
             // A usable dictionary replaces the built-in one rather than merging with it, so
             // "auto" is gone.
             EXPECT_EQ(c.promptDictionary, (std::map<std::string, std::int64_t>{{"en", 5}, {"fr", 9}}));
         }},
        {R"({"lang_tag_token_ids": [7, 3, 7]})",
         [](const Config &c) {
             EXPECT_EQ(c.langTagTokenIds, (std::set<std::int64_t>{3, 7}));
         }},
        {R"({"cache_time_shape": [1, "2"], "cache_channel_shape": [1, 2, 3, 4]})",
         [](const Config &c) {
             // A bad element rejects its whole shape, but only that key: the channel shape beside
             // it is still read.
             EXPECT_EQ(c.cacheTimeShape, (std::vector<std::int64_t>{1, 24, 1024, 8}));
             EXPECT_EQ(c.cacheChannelShape, (std::vector<std::int64_t>{1, 2, 3, 4}));
         }},
        {R"({"pre_encode_cache": 0, "vocab_size": 5000, "blank_idx": 5000})",
         [](const Config &c) {
             EXPECT_EQ(c.preEncodeCache, 0);
             // A blank equal to the vocabulary size is the largest accepted; 5001 is refused in
             // the next test.
             EXPECT_EQ(c.blankIdx, 5000);
         }},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.json);
        item.check(read(item.json));
    }
}

// Here the JSON type is right but the value is out of range, so falling back silently would hide a
// broken model description.
TEST(NemotronMultilingualConfig, RefusesDocumentsAndValuesItCannotWorkWith) {
    struct Refusal {
        std::string json, key; // the key the message names; empty: the document itself
    };
    // Several numbers sit right at a limit. 2147483648 and -2147483649 are one step outside signed
    // 32 bits, and 4294967296 would wrap to 0 there. 57646075230342349 × 160 passes the signed
    // 64-bit maximum by 33, while 115292150460684698 × 160 is 2^64 + 64 and would wrap to a
    // harmless-looking 64, so a check made after multiplying could miss it.
    const std::vector<Refusal> refused{
        {"[1, 2]", ""},
        {R"({"chunk_mel_frames": 0})", "chunk_mel_frames"},
        {R"({"chunk_ms": -560})", "chunk_ms"},
        {R"({"total_mel_frames": 0})", "total_mel_frames"},
        {R"({"mel_features": 0})", "mel_features"},
        {R"({"pre_encode_cache": -1})", "pre_encode_cache"},
        {R"({"decoder_layers": 0})", "decoder_layers"},
        {R"({"cache_channel_shape": [1, 0, 4, 8]})", "cache_channel_shape"},
        {R"({"cache_time_shape": []})", "cache_time_shape"},
        {R"({"blank_idx": 2147483648})", "blank_idx"},
        {R"({"blank_idx": -1})", "blank_idx"},
        {R"({"vocab_size": 5000, "blank_idx": 5001})", "blank_idx"},
        {R"({"default_prompt_id": -2147483649})", "default_prompt_id"},
        {R"({"prompt_dictionary": {"en": 4294967296}})", "prompt_dictionary"},
        {R"({"vocab_size": 18446744073709551615})", "vocab_size"},
        // sizes whose products (chunk samples, the derived chunk length, mel arrays, caches) would overflow
        {R"({"chunk_mel_frames": 57646075230342349})", "chunk_mel_frames"},
        {R"({"chunk_mel_frames": 115292150460684698})", "chunk_mel_frames"},
        {R"({"chunk_mel_frames": 922337203685477580})", "chunk_mel_frames"},
        {R"({"cache_channel_shape": [1, 4294967296, 4294967296, 1024]})", "cache_channel_shape"},
        {R"({"cache_time_shape": [9223372036854775807, 2]})", "cache_time_shape"},
        // huge, past any published model
        {R"({"chunk_mel_frames": 6001})", "chunk_mel_frames"},
        {R"({"total_mel_frames": 9223372036854775807})", "total_mel_frames"},
        {R"({"pre_encode_cache": 1e18})", "pre_encode_cache"},
        {R"({"mel_features": 1000000})", "mel_features"},
        {R"({"encoder_dim": 4611686018427387904})", "encoder_dim"},
        {R"({"decoder_layers": 100000})", "decoder_layers"},
        {R"({"num_prompts": 9223372036854775807})", "num_prompts"},
        {R"({"sample_rate": 9223372036854775807})", "sample_rate"},
        // the encoder input must hold a fresh frame besides the carried ones
        {R"({"pre_encode_cache": 30, "total_mel_frames": 30})", "total_mel_frames"},
    };
    for (const auto &item : refused) {
        SCOPED_TRACE(item.json);
        try {
            read(item.json);
            // Not fatal, so the remaining documents are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const ASRError &error) {
            EXPECT_EQ(error.kind(), ASRErrorCode::processingFailed);
            const std::string text = error.what();
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            EXPECT_EQ(text.rfind("ASR processing failed: Invalid multilingual metadata.json format", 0), 0u) << text;
            if (!item.key.empty()) {
                // The quotes keep a key from matching inside a longer name.
                EXPECT_NE(text.find("\"" + item.key + "\""), std::string::npos) << text;
            }
        }
    }
    // Text that is not JSON, an empty file too: the recognizer's error, naming the file.
    testing::TemporaryDirectory folder;
    for (const std::string text : {"", "{not json"}) {
        std::ofstream(folder / "metadata.json", std::ios::trunc) << text;
        const std::string why = text.empty() ? " is empty" : " is not valid JSON";
        // Again a prefix test, so the message may go on with parser details after the reason.
        EXPECT_EQ(testing::errorOf([&] { Config::load(folder / "metadata.json"); })
                      .rfind("ASR processing failed: Invalid multilingual metadata.json format: " +
                                 (folder / "metadata.json").string() + why,
                             0),
                  0u)
            << text;
    }
    EXPECT_ANY_THROW(Config::load("/nonexistent/metadata.json"));
}

TEST(NemotronMultilingualConfig, PromptIdsFollowTheCodeThenItsSpellingsThenItsBaseLanguage) {
    Config config;
    config.promptDictionary = {{"en-US", 5}, {"en", 7}, {"fr", 9}, {"zh-HANT-TW", 11}};
    // "en_us" and "EN-us" reach "en-US" despite separator and case, and "zh_hant_tw" finds a key
    // that itself has capitals. "fr-CA" has no entry and falls back to "fr". Stray hyphens around
    // "en" are ignored, while "---" leaves no language and gives the default, as do an unknown, an
    // empty and an absent code.
    const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases{
        {"en-US", 5}, {"en_us", 5},        {"EN-us", 5},       {"EN", 7},  {"fr-CA", 9}, {"de", 101},
        {"", 101},    {std::nullopt, 101}, {"zh_hant_tw", 11}, {"-en", 7}, {"en-", 7},   {"---", 101},
    };
    for (const auto &[code, expected] : cases)
        EXPECT_EQ(config.promptId(code), expected) << code.value_or("<none>");
    config.promptDictionary.clear();
    // With no entries left, 101 can come only from defaultPromptId.
    EXPECT_EQ(config.promptId("en"), 101);
}

// MARK: - Tokenizer

NemotronMultilingualTokenizer tokenizer() {
    Tokenizer::Vocabulary vocabulary{{1, "\u2581Hello"}, {2, "\u2581"}, {3, "\u2581world"}, {4, "s"}, {10, "<en>"},
                                     {11, "<fr>"},       {12, "de"},    {13, "<>"},         {14, "<"}};
    // The tag ids cover the odd shapes: 12 has no brackets, 13 has nothing between them, 14 is a
    // lone bracket and 99 has no piece at all.
    return NemotronMultilingualTokenizer(Tokenizer(std::move(vocabulary)), {10, 11, 12, 13, 14, 99});
}

TEST(NemotronMultilingualTokenizer, KeepsTagsOutOfTheTextAndReportsTheFirstKnownOne) {
    struct Case {
        std::vector<std::int64_t> ids;
        std::string text;
        std::optional<std::string> language;
    };
    // In {1, 2, 3} the lone mark and the mark of "world" meet, yet one blank results. In {1, 11,
    // 3, 4, 10, 500} the first tag, 11, names the language, the later 10 is only removed, and 500
    // has no piece and adds nothing.
    const std::vector<Case> cases{
        {{}, "", std::nullopt},
        {{11, 10}, "", "fr"},
        {{99, 10, 1}, "Hello", "en"}, // a tag without a piece neither shows nor names the language
        {{1, 2, 3}, "Hello world", std::nullopt},
        {{1, 11, 3, 4, 10, 500}, "Hello worlds", "fr"},
        {{12}, "", "de"},
        {{13}, "", ""},
        {{14}, "", "<"},
    };
    const auto subject = tokenizer();
    for (const auto &item : cases) {
        const auto decoded = subject.decode(item.ids);
        EXPECT_EQ(decoded.text, item.text);
        // Compares optionals, so the empty language of "<>" is distinct from no language.
        EXPECT_EQ(decoded.detectedLanguage, item.language);
    }
}

TEST(NemotronMultilingualTokenizer, FindsTagsByTheExactCodeAndKeepsRawPieces) {
    const auto subject = tokenizer();
    EXPECT_EQ(subject.langTagTokenId("fr"), 11);
    EXPECT_EQ(subject.langTagTokenId("en"), 10);
    // Unlike promptId, this lookup neither folds case nor falls back to the base language.
    EXPECT_EQ(subject.langTagTokenId("en-US"), std::nullopt);
    EXPECT_EQ(subject.langTagTokenId("FR"), std::nullopt);
    EXPECT_EQ(subject.rawToken(11), "<fr>");
    EXPECT_EQ(subject.rawToken(1), "\u2581Hello");
    EXPECT_EQ(subject.rawToken(500), std::nullopt);
    EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets("<x>"), "x");
    // Both brackets must be in their places, or the text comes back unchanged.
    EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets(">x<"), ">x<");
}

TEST(NemotronMultilingualTokenizer, ReadsAVocabularyFileAndPassesItsErrorsOn) {
    testing::TemporaryDirectory folder;
    std::ofstream(folder / "tokenizer.json") << R"({"0": "\u2581bonjour", "1": "<fr>"})";
    const NemotronMultilingualTokenizer read(folder / "tokenizer.json", {1});
    EXPECT_EQ(read.decode({1, 0}).text, "bonjour");
    EXPECT_ANY_THROW(NemotronMultilingualTokenizer(folder / "missing.json", {}));
}

} // namespace
} // namespace sonvale
