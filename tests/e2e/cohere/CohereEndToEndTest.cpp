#include "Sonvale/ASR/Cohere/CohereAsrConfig.hpp"
#include "Sonvale/ASR/Cohere/CoherePipeline.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "asr-standins/CohereStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"
#include "e2e/support/StandInHub.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
namespace asr = standins::asr;

// Tone words in an order that does not repeat (a periodic order would let the windows' token streams
// match at the wrong place), "si" always followed by "ut" so the byte pieces make "é"; words of three
// to five frames with pauses of one or two, over `frames` frames.
struct SpokenScript {
    asr::WordScript script;
    std::vector<std::string> words;
};

// The words of the next unit in a pseudo-random order from `state` that never says a unit twice in a
// row: the unit, and "ut" after "si".
std::vector<std::string> nextUnitWords(std::uint32_t &state, std::size_t &previous) {
    static const std::vector<std::string> units{"do", "re", "mi", "fa", "sol", "la", "si"};
    const std::size_t unit = previous = asr::nextAperiodicChoice(state, previous, units.size());
    if (units[unit] == "si")
        return {"si", "ut"};
    return {units[unit]};
}

SpokenScript toneWordScript(int frames) {
    SpokenScript spoken{{{"", 2}}, {}};
    std::uint32_t state = 12345;
    std::size_t previous = 7;
    int total = 2;
    for (int k = 0; total < frames; ++k) {
        for (const auto &word : nextUnitWords(state, previous)) {
            const int length = 3 + k % 3, pause = 1 + (k / 3) % 2;
            spoken.script.push_back({word, length});
            spoken.script.push_back({"", pause});
            spoken.words.push_back(word);
            total += length + pause;
        }
    }
    return spoken;
}

// Dense speech at `tokensPerSecond` over `seconds`, in the order above from `seed`: word k (each word is
// one token) starts at frame 2 + k × 12.5 / rate and lasts up to 4 frames and at least 2, the rest of its
// share a pause.
SpokenScript denseScript(double tokensPerSecond, double seconds, std::uint32_t seed) {
    const double framesPerToken = 12.5 / tokensPerSecond;
    const auto frames = static_cast<int>(seconds * 12.5);
    SpokenScript spoken{{{"", 2}}, {}};
    const auto startOf = [&](std::size_t k) { return 2 + static_cast<int>(std::lround(k * framesPerToken)); };
    std::size_t previous = 7;
    while (startOf(spoken.words.size() + 2) <= frames) {
        for (const auto &word : nextUnitWords(seed, previous)) {
            const std::size_t k = spoken.words.size();
            const int share = startOf(k + 1) - startOf(k);
            const int length = std::clamp(share, 2, 4);
            spoken.script.push_back({word, length});
            if (share > length)
                spoken.script.push_back({"", share - length});
            spoken.words.push_back(word);
        }
    }
    return spoken;
}

void writeRepository(const fs::path &folder) {
    asr::writeCohereRepository(folder / "q8");
}

TEST(CohereEndToEnd, DownloadedStandInsTranscribeSeventySecondsInWindows) {
    testing::StandInHub hub(Repo::cohereTranscribeCoreml, writeRepository);
    const fs::path store = hub.repositoryFolder().parent_path().parent_path();
    ASSERT_FALSE(fs::exists(hub.repositoryFolder()));
    ModelHub::download(Repo::cohereTranscribeCoreml, store, std::nullopt, {"cohere_decoder_cache_external.mlmodelc"});
    const fs::path folder = hub.repositoryFolder();
    EXPECT_GT(hub.fetchedFiles().size(), 0U);

    const SpokenScript spoken = toneWordScript(860);
    auto audio = asr::renderToneWords(spoken.script);
    ASSERT_LE(audio.size(), 1120000U);
    audio.resize(1120000, 0.0F); // 70 s: three windows
    const std::string expected = asr::cohereStandInText(spoken.words);
    ASSERT_NE(expected.find("\xC3\xA9"), std::string::npos);

    const CoherePipeline pipeline{CohereMelSpectrogram(CohereMelSpectrogram::Config::modelPreset())};
    for (const auto variant : {CoherePipeline::DecoderVariant::v2, CoherePipeline::DecoderVariant::v1}) {
        SCOPED_TRACE(std::string(CoherePipeline::variantName(variant)));
        const auto models =
            CoherePipeline::loadModels(folder, folder, folder, variant, platform::ml::MLComputeUnits::cpuOnly);
        const auto result = pipeline.transcribeLong(audio, models, CohereAsrConfig::Language::english, 96, 1.0F, 0);
        EXPECT_EQ(result.text, expected);
        EXPECT_EQ(result.tokenIds.size(), spoken.words.size());
    }
}

// Speech at 2 to 4.5 tokens a second says more than one pass of the decoder holds (97 tokens with
// maxNewTokens 96) in a 35-s window from about 2.8 tokens a second: every word comes out, in one pass of
// 35 s and over windows of 90 and 300 s.
TEST(CohereEndToEnd, DenseSpeechKeepsEveryWord) {
    testing::TemporaryDirectory folder;
    asr::writeCohereRepository(folder.path());
    const auto models = CoherePipeline::loadModels(folder.path(), folder.path(), folder.path(),
                                                   CoherePipeline::DecoderVariant::v2,
                                                   platform::ml::MLComputeUnits::cpuOnly);
    const CoherePipeline pipeline{CohereMelSpectrogram(CohereMelSpectrogram::Config::modelPreset())};
    struct Case {
        double tokensPerSecond;
        double seconds;
    };
    for (const Case &c : {Case{2.0, 35}, Case{2.88, 35}, Case{3.57, 35}, Case{4.5, 35}, Case{2.88, 90}, Case{4.5, 90},
                          Case{3.12, 300}, Case{4.5, 300}}) {
        const SpokenScript spoken = denseScript(c.tokensPerSecond, c.seconds, 7);
        SCOPED_TRACE(std::to_string(c.tokensPerSecond) + " tokens/s over " + std::to_string(c.seconds) + " s, " +
                     std::to_string(spoken.words.size()) + " words");
        const auto audio = asr::renderToneWords(spoken.script);
        const auto result = c.seconds <= 35 ? pipeline.transcribe(audio, models, CohereAsrConfig::Language::english,
                                                                  96, 1.0F, 0)
                                            : pipeline.transcribeLong(audio, models,
                                                                      CohereAsrConfig::Language::english, 96, 1.0F, 0);
        EXPECT_EQ(result.tokenIds.size(), spoken.words.size());
        EXPECT_EQ(result.text, asr::cohereStandInText(spoken.words));
    }
}

} // namespace
} // namespace sonvale
