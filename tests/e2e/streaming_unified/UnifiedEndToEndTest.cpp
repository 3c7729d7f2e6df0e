#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcModels.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Sonvale/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "asr-standins/CtcStandInModels.hpp"
#include "asr-standins/ToneBandNetworks.hpp"
#include "asr-standins/ToneWords.hpp"
#include "asr-standins/UnifiedStandInModels.hpp"
#include "e2e/support/StandInHub.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace sonvale {
namespace {

namespace asr = standins::asr;

// chunk and right count 80 ms frames, as the suite names below show. The values are positional, so
// their order has to follow UnifiedConfig.
UnifiedConfig configOf(std::int64_t chunk, std::int64_t right) {
    return UnifiedConfig{70, chunk, right, 16000, 1280, 128, 2, 640, 1024, 10};
}

// 40 s of tone words: pairs and single words with pauses.
asr::WordScript fortySeconds() {
    const std::vector<std::string> words{"do", "mi", "sol", "la", "re", "fa", "si", "ut"};
    asr::WordScript script;
    int frames = 0;
    // Three rounds add 9 + 9 + 17 = 35 frames, and the loop stops at 490 after 42 words. A round
    // adds at most 17 to a count below 480, so the total stays under 500 and the closing silence
    // is positive: here 10 frames, which makes 500 frames or 40 s.
    for (std::size_t k = 0; frames < 480; ++k) {
        script.push_back({words[k % words.size()], 5});
        script.push_back({"", k % 3 == 2 ? 12 : 4});
        frames += script[script.size() - 2].frames + script.back().frames;
    }
    script.push_back({"", 500 - frames});
    return script;
}

std::string wordsOf(const asr::WordScript &script) {
    std::string text;
    for (const auto &item : script)
        if (!item.word.empty())
            text += (text.empty() ? "" : " ") + item.word;
    return text;
}

void expectIncreasing(const std::vector<TokenTiming> &timings, const asr::ExpectedTranscript &expected,
                      double tolerance) {
    // A failed ASSERT_EQ leaves this helper, not the calling test; it keeps the loop from indexing
    // past the expected lists.
    ASSERT_EQ(timings.size(), expected.frames.size());
    for (std::size_t k = 0; k < timings.size(); ++k) {
        EXPECT_EQ(timings[k].tokenId, expected.tokens[k]) << k;
        EXPECT_NEAR(timings[k].startTime, expected.frames[k] * 0.08, tolerance) << k;
        if (k > 0) {
            // Strictly greater, so a token repeated with the same time, for example where windows
            // overlap, is caught.
            EXPECT_GT(timings[k].startTime, timings[k - 1].startTime) << k;
        }
    }
}

class StreamingUnifiedEndToEndTest : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(StreamingUnifiedEndToEndTest, TranscribesFortySecondsOfToneWords) {
    const auto [chunk, right] = GetParam();
    testing::StandInHub hub(Repo::parakeetUnified,
                            [](const std::filesystem::path &folder) { asr::writeUnifiedRepository(folder); });
    auto engine =
        StreamingUnifiedAsrManager::create(std::nullopt, configOf(chunk, right), UnifiedEncoderPrecision::int8);
    engine->loadModels();
    EXPECT_FALSE(hub.fetchedFiles().empty());

    const auto script = fortySeconds();
    const auto audio = asr::renderUnifiedToneWords(script);
    std::vector<std::string> partials;
    engine->setPartialTranscriptCallback([&](const std::string &text) { partials.push_back(text); });
    // 4000 samples are 0.25 s. A chunk of 2 frames is 2560 samples, so one piece holds more than a
    // chunk; a chunk of 13 frames is 16640 samples and needs several pieces.
    for (std::size_t at = 0; at < audio.size(); at += 4000) {
        engine->appendSamples(std::span(audio).subspan(at, std::min<std::size_t>(4000, audio.size() - at)));
        engine->processBufferedAudio();
    }
    const std::string text = engine->finish();
    EXPECT_EQ(text, wordsOf(script));
    ASSERT_FALSE(partials.empty());
    // The tolerance is one 80 ms frame plus 1 ms for rounding.
    expectIncreasing(engine->consumeTokenTimings(), asr::expectedTranscript(script), 0.081);
}

INSTANTIATE_TEST_SUITE_P(Latencies, StreamingUnifiedEndToEndTest, ::testing::Values(std::pair{13, 13}, std::pair{2, 2}),
                         [](const auto &info) {
                             // The sum of both frame counts in time: (13 + 13) * 80 gives 2080ms
                             // and (2 + 2) * 80 gives 320ms.
                             return std::to_string((info.param.first + info.param.second) * 80) + "ms";
                         });

TEST(UnifiedOfflineEndToEndTest, TranscribesFortySecondsOfToneWordsInWindows) {
    testing::StandInHub hub(Repo::parakeetUnified,
                            [](const std::filesystem::path &folder) { asr::writeUnifiedRepository(folder); });
    auto engine = UnifiedAsrManager::create(std::nullopt, configOf(13, 13), UnifiedEncoderPrecision::int8);
    engine->loadModels();
    const auto script = fortySeconds();
    const auto audio = asr::renderUnifiedToneWords(script);
    const auto result = engine->transcribeWithTimings(audio);
    EXPECT_EQ(result.text, wordsOf(script));
    expectIncreasing(result.tokenTimings, asr::expectedTranscript(script), 0.081);
    ASSERT_FALSE(result.tokenTimings.empty());
    // The last token may not end after the audio itself does, whatever the length of the window it
    // came from.
    EXPECT_LE(result.tokenTimings.back().endTime, static_cast<double>(audio.size()) / 16000.0);
}

int toneToken(const std::string &word) {
    return asr::toneWords()[static_cast<std::size_t>(asr::slotOf(word))].token;
}

// The CTC spotting pair in the model store, hearing the soft unified speech as loud: "Kubernetes"
// sounds like the tone word "sol", the misrecognition "kubernetis" like "la".
CtcModels writeSpotterModels() {
    const auto folder = MLModelConfigurationUtils::defaultModelsDirectory(Repo(Repo::parakeetCtc110m));
    // std::ofstream does not create folders, so this has to come before the files are written.
    std::filesystem::create_directories(folder);
    // The factor scales an amplitude of kNormalizedSpeechAmplitude to 0.2, since a * (0.2 / a) =
    // 0.2.
    asr::writeCtcSpotterMelSpectrogramModel(folder / CtcModels::melSpectrogramFile,
                                            0.2F / asr::kNormalizedSpeechAmplitude);
    asr::writeCtcSpotterEncoderModel(folder / CtcModels::encoderFile);
    std::ofstream(folder / CtcModels::vocabularyFile) << asr::ctcVocabularyJson();
    // U+2581 marks the start of a word in SentencePiece vocabularies. The term is listed with and
    // without the mark, both times with the token of "sol".
    std::ofstream(folder / CtcModels::tokenizerFile)
        << asr::ctcTermTokenizerJson({{"\u2581kubernetes", toneToken("sol")},
                                      {"\u2581kubernetis", toneToken("la")},
                                      {"kubernetes", toneToken("sol")}});
    return CtcModels::load(folder);
}

TEST(StreamingUnifiedVocabularyEndToEndTest, TheTermReplacesANearMissWhereTheCtcModelHearsIt) {
    // The recognizer's vocabulary spells "sol" as the near miss "kubernetis".
    testing::StandInHub hub(Repo::parakeetUnified, [](const std::filesystem::path &folder) {
        asr::writeUnifiedRepository(folder, {{toneToken("sol"), "\u2581kubernetis"}});
    });
    const CtcModels ctcModels = writeSpotterModels();
    const CustomVocabularyContext vocabulary{{CustomVocabularyTerm("Kubernetes")}, 0.5F, -12.0F, 0.52F, 0.54F, 3};
    const asr::WordScript script{{"do", 5}, {"", 4}, {"mi", 5}, {"", 4}, {"sol", 6}, {"", 4}, {"fa", 5}, {"", 40}};
    const auto audio = asr::renderUnifiedToneWords(script);

    // The baseline without the term must show the near miss, or the replacement below would prove
    // nothing. The audio goes in at once and finish alone has to process it, with no
    // processBufferedAudio call.
    auto plain = StreamingUnifiedAsrManager::create(std::nullopt, configOf(13, 13), UnifiedEncoderPrecision::int8);
    plain->loadModels();
    plain->appendSamples(audio);
    EXPECT_EQ(plain->finish(), "do mi kubernetis fa");

    auto boosted = StreamingUnifiedAsrManager::create(std::nullopt, configOf(13, 13), UnifiedEncoderPrecision::int8);
    boosted->loadModels();
    boosted->configureVocabularyBoosting(vocabulary, ctcModels);
    for (std::size_t at = 0; at < audio.size(); at += 8000) {
        boosted->appendSamples(std::span(audio).subspan(at, std::min<std::size_t>(8000, audio.size() - at)));
        boosted->processBufferedAudio();
    }
    // The replacement takes the term's own spelling, with its capital K, and the neighbouring
    // words stay as recognized.
    EXPECT_EQ(boosted->finish(), "do mi Kubernetes fa");
}

} // namespace
} // namespace sonvale
