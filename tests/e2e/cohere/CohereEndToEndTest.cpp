#include "Sonvale/ASR/Cohere/CohereAsrConfig.hpp"
#include "Sonvale/ASR/Cohere/CoherePipeline.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "asr-standins/CohereStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"
#include "e2e/support/StandInHub.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <gtest/gtest.h>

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

SpokenScript toneWordScript(int frames) {
    const std::vector<std::string> units{"do", "re", "mi", "fa", "sol", "la", "si"};
    SpokenScript spoken{{{"", 2}}, {}};
    std::uint32_t state = 12345;
    std::size_t previous = units.size();
    int total = 2;
    for (int k = 0; total < frames; ++k) {
        std::size_t unit;
        do {
            state = state * 1664525U + 1013904223U;
            unit = (state >> 16) % units.size();
        } while (unit == previous);
        previous = unit;
        std::vector<std::string> said{units[unit]};
        if (units[unit] == "si")
            said.push_back("ut");
        for (const auto &word : said) {
            const int length = 3 + k % 3, pause = 1 + (k / 3) % 2;
            spoken.script.push_back({word, length});
            spoken.script.push_back({"", pause});
            spoken.words.push_back(word);
            total += length + pause;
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

} // namespace
} // namespace sonvale
