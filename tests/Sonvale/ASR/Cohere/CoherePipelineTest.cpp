/*
 * Runs the transcription pipeline on scripted encoder and decoder doubles, so the test decides
 * what each pass says and checks how the pipeline cuts, joins and reports it. Audio goes through
 * the real mel extractor to an encoder double that records its calls; a decoder double then picks
 * each token with a chooser function, and the resulting tokens, log messages and call counts are
 * compared. Other tests call the token merging and the text conversion directly, or load models
 * from a temporary folder through a loader that records what it was asked for. The last one runs
 * two calls at once and checks that their passes do not interleave.
 */
#include "CohereDoubles.hpp"
#include "Sonvale/ASR/Cohere/CohereAsrError.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "support/FileContents.hpp"
#include "support/HostileFiles.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <system_error>
#include <thread>

namespace sonvale {
namespace {
namespace cohere_pipeline_test {

namespace fs = std::filesystem;
using namespace testing::cohere;
using CohereAsrConfig::Language;
using Variant = CoherePipeline::DecoderVariant;

// The doubles choose the tokens from a script, so what matters here is the number of samples, not
// how they sound.
std::vector<float> tone(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.2F * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    return samples;
}

// One pipeline shared by the tests, built at the first call; a static local is initialised once
// even if threads race to it. OneOperationAtATime needs both of its threads to use this same
// object.
const CoherePipeline &pipeline() {
    static const CoherePipeline shared{CohereMelSpectrogram(CohereMelSpectrogram::Config::modelPreset())};
    return shared;
}

// Lists the mel frame count given to the encoder in each call, in call order, so a comparison
// checks the number of windows as well as their lengths.
std::vector<float> featureLengths(const testing::ScriptedModel &encoder) {
    std::vector<float> lengths;
    for (const auto &call : encoder.calls())
        lengths.push_back(call.at("feature_length").at(0));
    return lengths;
}

TEST(CoherePipeline, LongAudioWindows) {
    struct Case {
        std::size_t samples;
        std::vector<float> featureLengths; // one per window: its samples / 160, at most 3500
    };
    // A window holds 35 s (560000 samples) and the next one starts 30 s (480000 samples) later.
    // One sample over 35 s needs a second window: 560001 - 480000 = 80001 samples, or 500 frames.
    // 1040000 samples end exactly with the second window, and one more opens a third at 960000,
    // again with 500 frames.
    for (const Case &c : {Case{560000, {3500}}, Case{560001, {3500, 500}}, Case{1040000, {3500, 3500}},
                          Case{1040001, {3500, 3500, 500}}}) {
        SCOPED_TRACE(c.samples);
        const auto encoder = scriptedEncoder();
        CacheEchoDecoder decoder(saying({{20}}));
        pipeline().transcribeLong(tone(c.samples), loaded(encoder, decoder.model), Language::english, 20, 1.0F, 0);
        EXPECT_EQ(featureLengths(*encoder), c.featureLengths);
    }
}

TEST(CoherePipeline, LongAudioJoinsWindowsOnTheirSharedTokens) {
    const auto encoder = scriptedEncoder();
    // One list of tokens for each of the three windows that 1040001 samples make.
    CacheEchoDecoder decoder(saying({{10, 11, 12, 13, 14, 15, 16}, {13, 14, 15, 16, 17, 18}, {30, 31}}));
    const CoherePipeline::Vocabulary vocabulary{{10, "▁a"}, {11, "▁b"}, {12, "▁c"}, {13, "▁d"}, {14, "▁e"}, {15, "▁f"},
                                                {16, "▁g"}, {17, "▁h"}, {18, "▁i"}, {30, "▁x"}, {31, "▁y"}};
    const auto result = pipeline().transcribeLong(
        tone(1040001), loaded(encoder, decoder.model, Variant::v1, vocabulary), Language::english, 20, 1.0F, 0);
    // Four shared tokens join the first two windows; the third shares none and is appended.
    EXPECT_EQ(result.tokenIds, (std::vector<int>{10, 11, 12, 13, 14, 15, 16, 17, 18, 30, 31}));
    // The mark ▁ becomes a space, and the one before the first word is trimmed.
    EXPECT_EQ(result.text, "a b c d e f g h i x y");
    EXPECT_GT(result.totalSeconds, 0.0);
    // The total may also hold time spent outside the two models, so their sum is a lower bound.
    EXPECT_GE(result.totalSeconds, result.encoderSeconds + result.decoderSeconds);
}

TEST(CoherePipeline, OnePassKeepsTheFirst35SecondsOfLongerAudioAndSaysSo) {
    testing::LogCapture log;
    const auto encoder = scriptedEncoder();
    CacheEchoDecoder decoder(saying({{20}}));
    const auto result =
        pipeline().transcribe(tone(960000), loaded(encoder, decoder.model), Language::english, 20, 1.0F, 0);
    EXPECT_EQ(result.tokenIds, std::vector<int>{20});
    // A single entry shows that the remaining 25 s were not given to the encoder in a second pass.
    EXPECT_EQ(featureLengths(*encoder), std::vector<float>{3500});
    // 960000 samples at 16000 a second are 60 s; the warning must name the full length as well as
    // the part that was kept.
    EXPECT_TRUE(log.containsFragment("60.00 s"));
    EXPECT_TRUE(log.containsFragment("35 s"));
}

TEST(CoherePipeline, RefusesAudioTooShortForOneFrame) {
    // 159 is the largest count below one hop of 160 samples, so all three give no valid frame.
    for (const std::size_t samples : {0, 1, 159}) {
        const auto encoder = scriptedEncoder();
        CacheEchoDecoder decoder(saying({{20}}));
        const auto models = loaded(encoder, decoder.model);
        for (const bool longForm : {false, true}) {
            try {
                longForm ? pipeline().transcribeLong(tone(samples), models, Language::english, 20, 1.0F, 0)
                         : pipeline().transcribe(tone(samples), models, Language::english, 20, 1.0F, 0);
                ADD_FAILURE() << samples;
            } catch (const CohereAsrError &error) {
                EXPECT_STREQ(error.what(), "Invalid input: Audio too short to extract mel features");
            }
        }
        // The refusal has to come before any model runs, in both calls.
        EXPECT_TRUE(encoder->calls().empty());
    }
    const auto encoder = scriptedEncoder();
    CacheEchoDecoder decoder(saying({{20}}));
    // 160 samples make exactly one valid frame, the shortest audio that is transcribed.
    EXPECT_EQ(pipeline().transcribe(tone(160), loaded(encoder, decoder.model), Language::english, 20, 1.0F, 0).tokenIds,
              std::vector<int>{20});
}

// A pass that fills the decoder's room before the end token is decoded again as two halves (21 s of a 35-s
// pass, their own mel frames given to the decoder by the encoder double) joined on their shared tokens;
// halves that heard less than the pass that filled are not taken for it: the pass is kept, with a warning.
// A smaller budget is the caller's: the pass is cut there, with a warning, and never split.
TEST(CoherePipeline, APassThatFillsTheDecoderIsDecodedAgainInHalves) {
    using Tokens = std::vector<int>;
    // Both ends are included: run(10, 106) holds 97 tokens, the limit of a pass with a budget of
    // 96, and run(10, 30) holds 21, the limit with a budget of 20.
    const auto run = [](int first, int last) {
        Tokens tokens;
        for (int t = first; t <= last; ++t)
            tokens.push_back(t);
        return tokens;
    };
    struct Case {
        int maxNewTokens;
        Tokens firstHalf, secondHalf, expected;
        std::string warning; // empty: none
        std::size_t passes;
    };
    const std::string kept = "The audio from 0.00 s to 35.00 s cannot be decoded whole within the decoder's limit of "
                             "97 tokens a pass (maxNewTokens 96); kept what was decoded of it before it began to "
                             "repeat";
    // In the first case the halves share 48 to 70 and join to 10 to 106, as much as the full pass
    // heard, so they replace it without a warning. With an empty second half they hold 61 tokens,
    // and with 10 to 60 and 61 to 80 they hold 71; both are fewer than 97, so the first pass
    // stays. The last case stops at the caller's budget after one pass.
    for (const Case &c :
         {Case{96, run(10, 70), run(48, 106), run(10, 106), "", 3}, Case{96, run(10, 70), {}, run(10, 106), kept, 3},
          Case{96, run(10, 60), run(61, 80), run(10, 106), kept, 3},
          Case{20, run(10, 70), run(48, 106), run(10, 30),
               "maxNewTokens 20 cut the pass over the audio from 0.00 s to 35.00 s at the limit of 21 "
               "tokens a pass, before the speech ended; a budget of 96 transcribes all of it",
               1}}) {
        SCOPED_TRACE(::testing::PrintToString(c.secondHalf) + " with " + std::to_string(c.maxNewTokens));
        // The whole pass says 10, 11, … without end; its halves (2104 and 2100 mel frames) their own tokens.
        const auto choose = [&c, whole = run(10, 120)](const DecoderStep &step) {
            // Steps 0 to 8 still feed the prompt, so the end token returned there does not end the
            // pass.
            if (step.step < 9)
                return CohereAsrConfig::SpecialTokens::eosToken;
            // Over the halves' overlap alone (from the whole pass's frames) it says what both halves heard.
            const Tokens overlap = testing::sharedAtSeam(c.firstHalf, c.secondHalf);
            // openFrom has to be tested first: a decode of the overlap runs on the whole pass's
            // frames and carries the mark 3500 too, so it would otherwise be taken for the whole
            // pass. The whole list has 111 tokens, more than the 97 a pass may hold, so that pass
            // never reaches its end token.
            const Tokens &tokens = step.openFrom > 0          ? overlap
                                   : step.encoderMark == 3500 ? whole
                                   : step.encoderMark == 2104 ? c.firstHalf
                                                              : c.secondHalf;
            // Step 9 gives the first token. Past the end of the list the end token follows, which
            // is how a half finishes normally.
            const auto said = static_cast<std::size_t>(step.step - 9);
            return said < tokens.size() ? tokens[said] : CohereAsrConfig::SpecialTokens::eosToken;
        };
        testing::LogCapture log;
        CacheEchoDecoder decoder(choose);
        // This encoder double passes the number of mel frames on to the decoder as encoderMark, by
        // which the chooser tells the passes apart.
        const auto encoder = lengthMarkingEncoder();
        const auto result = pipeline().transcribe(tone(560000), loaded(encoder, decoder.model), Language::english,
                                                  c.maxNewTokens, 1.0F, 0);
        EXPECT_EQ(result.tokenIds, c.expected);
        // The whole list of messages is compared, so an extra warning fails the test, and a case
        // without a warning requires an empty log.
        EXPECT_EQ(log.messages(), c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
        // Three encoder calls are the whole pass and its two halves; decoding the overlap adds
        // none, because it uses frames already encoded.
        EXPECT_EQ(encoder->calls().size(), c.passes);
    }
}

// A decoder that never ends on part of a recording (the loop a real decoder falls into on noise or
// music): the recording keeps the other stretches' text and the loop's first round, with a warning naming
// the stretch, whether one pass or overlapping windows transcribe it.
TEST(CoherePipeline, AStretchThatNeverEndsCostsOnlyItself) {
    // Full windows (3500 mel frames) say their words and end; the last window, 25 s, and every stretch
    // of it say 40, 41, 42 over and over.
    const Chooser wordsOrLoop =
        [words = saying({{10, 11, 12, 13, 14, 15, 16}, {13, 14, 15, 16, 17, 18}})](const DecoderStep &step) {
            // The prompt steps go to the word list too, even in passes that will loop.
            if (step.step < 9 || step.encoderMark == 3500)
                return words(step);
            // Step 9 gives 40, step 10 gives 41, step 11 gives 42 and step 12 gives 40 again,
            // without an end token.
            return 40 + (step.step - 9) % 3;
        };
    CacheEchoDecoder decoder(wordsOrLoop);
    const auto models = loaded(lengthMarkingEncoder(), decoder.model);
    {
        testing::LogCapture log;
        // 1360000 samples are 85 s, cut into windows at 0 to 35 s, 30 to 65 s and 60 to 85 s. The
        // last has 2500 frames, so it is the one that loops.
        const auto result = pipeline().transcribeLong(tone(1360000), models, Language::english, 96, 1.0F, 0);
        // The first two windows join on 13 to 16, and one round of the loop follows them.
        EXPECT_EQ(result.tokenIds, (std::vector<int>{10, 11, 12, 13, 14, 15, 16, 17, 18, 40, 41, 42}));
        EXPECT_EQ(log.messages(),
                  std::vector<std::string>{"The audio from 60.00 s to 85.00 s cannot be decoded whole within the "
                                           "decoder's limit of 97 tokens a pass (maxNewTokens 96); kept what was "
                                           "decoded of it before it began to repeat"});
    }
    // 400000 samples are 25 s, or 2500 frames. They fit in one window, so both calls meet the loop
    // at once and must give the same tokens and the same warning.
    for (const bool longForm : {false, true}) {
        testing::LogCapture log;
        const auto result = longForm ? pipeline().transcribeLong(tone(400000), models, Language::english, 96, 1.0F, 0)
                                     : pipeline().transcribe(tone(400000), models, Language::english, 96, 1.0F, 0);
        EXPECT_EQ(result.tokenIds, (std::vector<int>{40, 41, 42}));
        EXPECT_EQ(log.messages(),
                  std::vector<std::string>{"The audio from 0.00 s to 25.00 s cannot be decoded whole within the "
                                           "decoder's limit of 97 tokens a pass (maxNewTokens 96); kept what was "
                                           "decoded of it before it began to repeat"});
    }
}

// Two overlapping windows both loop: the second's round is the first's when what it said before the round
// ends what the first said before its own, and is kept once; after other words it is another loop's.
TEST(CoherePipeline, ALoopKeptByOverlappingWindowsStaysOnce) {
    using Tokens = std::vector<int>;
    // The first window says 10, 11, 12, 13 in each case and then loops; a case sets what the
    // second window says before its own loop.
    struct Case {
        Tokens secondWindow, expected;
    };
    // 12, 13 ends the first window's words, so the second round is the same loop and is dropped.
    // An empty list fits the end of anything and gives the same result. 20, 21, 22 does not, so
    // those words and a second round are appended.
    for (const Case &c : {Case{{12, 13}, {10, 11, 12, 13, 40, 41, 42}}, Case{{}, {10, 11, 12, 13, 40, 41, 42}},
                          Case{{20, 21, 22}, {10, 11, 12, 13, 40, 41, 42, 20, 21, 22, 40, 41, 42}}}) {
        SCOPED_TRACE(::testing::PrintToString(c.secondWindow));
        // The windows (3500 and 3001 mel frames) say their words, then loop; every shorter stretch loops
        // from its start.
        const auto choose = [&c](const DecoderStep &step) {
            if (step.step < 9)
                return CohereAsrConfig::SpecialTokens::eosToken;
            // The windows' overlap is the second window's start: alone, it says what that window does.
            const Tokens words = step.openFrom > 0          ? c.secondWindow
                                 : step.encoderMark == 3500 ? Tokens{10, 11, 12, 13}
                                 : step.encoderMark == 3001 ? c.secondWindow
                                                            : Tokens{};
            const auto said = static_cast<std::size_t>(step.step - 9);
            // Counts the loop from the end of the words: after two words, said = 2 gives 40 and
            // said = 3 gives 41.
            return said < words.size() ? words[said] : 40 + static_cast<int>((said - words.size()) % 3);
        };
        testing::LogCapture log;
        CacheEchoDecoder decoder(choose);
        // 960160 samples are 60.01 s. The second window starts at 480000, which leaves 480160
        // samples, or 3001 frames, so its mark differs from the first window's 3500.
        const auto result = pipeline().transcribeLong(tone(960160), loaded(lengthMarkingEncoder(), decoder.model),
                                                      Language::english, 96, 1.0F, 0);
        EXPECT_EQ(result.tokenIds, c.expected);
        // Both windows loop, yet one warning is expected: their stretches overlap and are reported
        // as a single one from the first start to the last end.
        EXPECT_EQ(log.messages(),
                  std::vector<std::string>{"The audio from 0.00 s to 60.01 s cannot be decoded whole within the "
                                           "decoder's limit of 97 tokens a pass (maxNewTokens 96); kept what was "
                                           "decoded of it before it began to repeat"});
    }
}

TEST(CoherePipeline, RefusesAnExtractorWithout128Rows) {
    // Built outside the try block, so a refusal by Config itself would fail the test instead of
    // passing for the pipeline's. Apart from its 80 rows the setup is one that can run.
    const CohereMelSpectrogram::Config config(16000, 400, 160, 80, 0.0F, 8000.0F, 0.97F, 2.0F, 1e-6F, 1e-5F);
    try {
        CoherePipeline{CohereMelSpectrogram(config)};
        ADD_FAILURE();
    } catch (const CohereAsrError &error) {
        EXPECT_EQ(error.kind(), CohereAsrErrorCode::invalidInput);
    }
}

TEST(CoherePipeline, MergeTokenStreams) {
    using Tokens = std::vector<int>;
    // windowTokens limits how many tokens at the end of prefix and at the start of suffix are
    // compared; minMatch is the shortest shared run that counts as a join.
    struct Case {
        Tokens prefix, suffix;
        int windowTokens, minMatch;
        Tokens expected;
    };
    // In the first case the run 3 4 5 6 has the required four tokens, so only 7 8 is added. In the
    // second, 4 5 6 is one short and suffix is appended whole, repeats included. A window of 0
    // compares nothing and also appends everything.
    for (const Case &c : {
             Case{{1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, 32, 4, {1, 2, 3, 4, 5, 6, 7, 8}},
             Case{{1, 2, 3, 4, 5, 6}, {4, 5, 6, 7, 8}, 32, 4, {1, 2, 3, 4, 5, 6, 4, 5, 6, 7, 8}},
             Case{{}, {4, 5}, 32, 4, {4, 5}},
             Case{{4, 5}, {}, 32, 4, {4, 5}},
             Case{{1, 2, 3, 4}, {1, 2, 3, 4, 9}, 0, 4, {1, 2, 3, 4, 1, 2, 3, 4, 9}},
             // Only the last two of prefix and the first two of suffix are compared.
             Case{{1, 2, 3, 4}, {3, 4, 9}, 2, 2, {1, 2, 3, 4, 9}},
             Case{{1, 2, 3, 4}, {9, 3, 4}, 2, 2, {1, 2, 3, 4, 9, 3, 4}},
             // Two runs of equal length: the first met in the tail wins (here 7 8, ending at head index 1).
             Case{{7, 8, 5, 6}, {7, 8, 0, 5, 6, 1}, 32, 2, {7, 8, 5, 6, 0, 5, 6, 1}},
         }) {
        // Prefix is kept whole, even the tokens after the matched run; suffix loses everything up
        // to the end of the run. That is why 5 6 appears twice in the last case.
        EXPECT_EQ(CoherePipeline::mergeTokenStreams(c.prefix, c.suffix, c.windowTokens, c.minMatch), c.expected);
    }
}

TEST(CoherePipeline, TokensToText) {
    // Pieces such as <0xC3> stand for one raw byte, so a character can be spread over several
    // tokens. 16 and 19 look like byte pieces but are not valid ones, and remain in the text as
    // written.
    const CoherePipeline::Vocabulary vocabulary{{2, "▁pad"},    {10, "▁Hello"},  {11, "▁world"},        {12, "<0xC3>"},
                                                {13, "<0xA9>"}, {14, "t"},       {15, "<|endoftext|>"}, {16, "<0xZZ>"},
                                                {17, ""},       {18, "\tend\t"}, {19, "<0x41"}};
    struct Case {
        std::vector<int> tokens;
        std::string expected;
    };
    // C3 and A9 form é only when the bytes are collected before decoding, even with the special
    // token 15 between them. A lone C3 is not valid UTF-8 and turns into the replacement
    // character. Token 2 is left out although it has a piece, and ids without an entry, such as
    // 99, are skipped. Tabs around the text are trimmed.
    for (const Case &c :
         {Case{{}, ""}, Case{{10, 11}, "Hello world"}, Case{{12, 13, 14}, "\xC3\xA9t"},
          Case{{10, 12, 15, 13, 14}, "Hello\xC3\xA9t"}, Case{{14, 12}, "t\xEF\xBF\xBD"}, Case{{14, 16}, "t<0xZZ>"},
          Case{{2, 0, 4, 17, 99, 11}, "world"}, Case{{18}, "end"}, Case{{14, 19}, "t<0x41"}}) {
        EXPECT_EQ(CoherePipeline::convertTokensToText(c.tokens, vocabulary), c.expected);
    }
    // Lower-case hex digits are accepted, and 0a is 10; a digit outside 0 to f or a wrong prefix
    // gives nullopt, so the piece is treated as text.
    EXPECT_EQ(CoherePipeline::parseByteFallback("<0x0a>"), std::uint8_t{10});
    EXPECT_EQ(CoherePipeline::parseByteFallback("<0xg0>"), std::nullopt);
    EXPECT_EQ(CoherePipeline::parseByteFallback("<1xA0>"), std::nullopt);
}

class CohereModelFolder : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "cohere_decoder_cache_external_v2.mlmodelc");
        // The keys are token ids in text form: x is no number and its entry is skipped, while +21
        // is read as 21.
        testing::writeFile(dir / "vocab.json",
                           R"({"3": "<|endoftext|>", "20": "▁hi", "x": "skipped", "+21": "▁there"})");
    }

    // Loads with one directory for all three paths. The loader passed in opens nothing on disk: it
    // returns doubles, picked by the folder's name.
    CoherePipeline::LoadedModels load(Variant variant = Variant::v2) {
        return CoherePipeline::loadModels(dir.path(), dir.path(), dir.path(), variant,
                                          platform::ml::MLComputeUnits::cpuOnly,
                                          [this](const fs::path &folder, const platform::ml::MLModelConfiguration &c) {
                                              // Recorded before a model is returned, so the list
                                              // shows the order of the loads and stays empty if
                                              // loadModels fails earlier.
                                              loadedFolders.push_back(folder);
                                              EXPECT_EQ(c.computeUnits, platform::ml::MLComputeUnits::cpuOnly);
                                              // The conversion to the base pointer gives both
                                              // branches one type, as the conditional expression
                                              // and the lambda's return type need.
                                              return folder.filename() == "cohere_encoder.mlmodelc"
                                                         ? std::shared_ptr<const platform::ml::Model>(scriptedEncoder())
                                                         : decoder;
                                          });
    }

    testing::TemporaryDirectory dir;
    std::vector<fs::path> loadedFolders;
    // The shared pointer keeps the model alive after the temporary CacheEchoDecoder that made it
    // is gone.
    std::shared_ptr<const platform::ml::Model> decoder = CacheEchoDecoder(saying({{}})).model;
};

TEST_F(CohereModelFolder, LoadsBothModelsAndTheVocabulary) {
    const auto models = load();
    EXPECT_EQ(loadedFolders, (std::vector<fs::path>{dir / "cohere_encoder.mlmodelc",
                                                    dir / "cohere_decoder_cache_external_v2.mlmodelc"}));
    EXPECT_EQ(models.vocabulary, (CoherePipeline::Vocabulary{{3, "<|endoftext|>"}, {20, "▁hi"}, {21, "▁there"}}));
    EXPECT_EQ(models.decoderVariant, Variant::v2);
}

TEST_F(CohereModelFolder, MissingDecoderFailsBeforeAnyLoad) {
    try {
        // Only the v2 folder exists, so asking for v1 must name the missing path and the variant
        // in the error.
        load(Variant::v1);
        ADD_FAILURE();
    } catch (const CohereAsrError &error) {
        EXPECT_EQ(error.kind(), CohereAsrErrorCode::modelNotFound);
        EXPECT_EQ(error.message(), "Decoder not found at " + (dir / "cohere_decoder_cache_external.mlmodelc").string() +
                                       " (variant: v1).");
    }
    // The decoder's folder is checked before the encoder is loaded, so a wrong variant does not
    // cost a model load.
    EXPECT_TRUE(loadedFolders.empty());
}

TEST_F(CohereModelFolder, DecoderWithoutExternalCacheIsRefused) {
    // The scripted encoder has no k_cache_0 input. The folder itself exists, so the refusal comes
    // from looking at the loaded model, not at the path.
    decoder = scriptedEncoder();
    try {
        load();
        ADD_FAILURE();
    } catch (const CohereAsrError &error) {
        EXPECT_EQ(error.kind(), CohereAsrErrorCode::decodingFailed);
        EXPECT_EQ(error.message(), "Decoder at " + (dir / "cohere_decoder_cache_external_v2.mlmodelc").string() +
                                       " is not cache-external (missing k_cache_0).");
    }
}

TEST_F(CohereModelFolder, VocabularyErrors) {
    // All three are valid JSON of the wrong shape: a list, a piece that is a number, and a bare
    // string.
    for (const std::string content : {R"(["a", "b"])", R"({"1": 5})", R"("text")"}) {
        testing::writeFile(dir / "vocab.json", content);
        try {
            load();
            ADD_FAILURE() << content;
        } catch (const CohereAsrError &error) {
            EXPECT_STREQ(error.what(), "Model not found: Invalid vocab.json format");
        }
    }
    testing::writeFile(dir / "vocab.json", "{not json");
    // Text that is not JSON, and a missing file, keep the exception types of the parser and the
    // file system instead of becoming a CohereAsrError.
    EXPECT_THROW(load(), nlohmann::json::parse_error);
    fs::remove(dir / "vocab.json");
    EXPECT_THROW(load(), std::system_error);
    // Every kind is refused naming the file: a table without pieces would turn speech into empty text.
    for (const char *headerOnly : {"{}", R"({"x": "a"})"})
        testing::expectHostileFilesRefused(
            dir.path(), "vocab.json", (16ull << 20) + 1,
            [&](const fs::path &) {
                // Hands the error's text back, so that the helper can look for the file name in
                // it; a load that succeeds returns a text without that name.
                try {
                    load();
                } catch (const CohereAsrError &error) {
                    return std::string(error.what());
                } catch (const std::system_error &error) {
                    return std::string(error.what());
                }
                return std::string("no error");
            },
            testing::allHostileFilesAndHeaderOnly(), R"({"1": "a"})", headerOnly);
}

TEST(CoherePipeline, OneOperationAtATime) {
    const auto encoder = scriptedEncoder();
    CacheEchoDecoder decoder(saying({{20}}));
    const auto models = loaded(encoder, decoder.model);
    // The encoder blocks its callers until release, which holds the first call in the middle of
    // its work.
    encoder->hold();
    std::thread first([&] { pipeline().transcribe(tone(16000), models, Language::english, 5, 1.0F, 0); });
    // Waits until the first call is inside the encoder, so the second thread starts while an
    // operation is under way.
    encoder->waitUntilWaiting(1);
    std::thread second([&] { pipeline().transcribe(tone(16000), models, Language::english, 5, 1.0F, 0); });
    encoder->release();
    // Both threads use locals by reference, so they must be joined before the test returns.
    first.join();
    second.join();
    // The second pass's encoder call comes only after every decoder step of the first.
    const auto encoderCalls = encoder->calls();
    const auto decoderCalls = decoder.model->calls();
    ASSERT_EQ(encoderCalls.size(), 2U);
    // A pass takes 11 decoder steps: ten for the prompt, the last of which gives token 20, and one
    // that gives the end token. Two passes make 22.
    ASSERT_EQ(decoderCalls.size(), 22U);
    // Index 10 is the last decoder step of the first pass. Sequence numbers run across both
    // doubles, so a lower one means the call came earlier.
    EXPECT_LT(decoderCalls[10].sequence, encoderCalls[1].sequence);
}

} // namespace cohere_pipeline_test
} // namespace
} // namespace sonvale
