#include "e2e/support/AudioLevelChecks.hpp"
#include "e2e/support/StandInHub.hpp"

#include "Sonvale/Shared/AudioWAV.hpp"
#include "Sonvale/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"
#include "Sonvale/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3Manager.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/text/Unicode.hpp"
#include "support/AudioFixtures.hpp"
#include "support/FileContents.hpp"
#include "tts-standins/Supertonic3StandIns.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using Design = ttsstandins::Supertonic3Design;

// Samples the stand-ins give for one chunk: secondsPerPosition for each scalar of the tagged text (at
// most 128), divided by the speed, at 44.1 kHz.
std::size_t designedLength(const std::string &chunk, float speed) {
    // Counting starts from the preprocessed text because tagging lengthens it: the 11 characters
    // of "Hello world" become 21 positions, the figure the duration check below uses.
    const auto tagged = Supertonic3UnicodeProcessor::preprocess(chunk, "en");
    const auto positions = std::min<std::size_t>(platform::text::unicodeScalars(tagged).size(), 128);
    const float seconds = Design::secondsPerPosition * static_cast<float>(positions) / speed;
    // The seconds are formed in float, widened, multiplied and then truncated. Sizes are compared
    // exactly, so another order of rounding could be off by a sample.
    return static_cast<std::size_t>(static_cast<double>(seconds) * 44100);
}

TEST(Supertonic3EndToEnd, TheManagerDownloadsLoadsAndSpeaksTheStandInModels) {
    const testing::StandInHub hub(Repo::supertonic3, ttsstandins::writeSupertonic3Repository,
                                  testing::StandInHub::Home::temporary);
    const fs::path engine = hub.homeFolder() / ".cache" / "sonvale" / "Models" / "supertonic-3";

    auto manager = Supertonic3Manager::downloadAndCreate(std::nullopt, platform::ml::MLComputeUnits::cpuOnly);
    ASSERT_TRUE(manager->isAvailable());
    EXPECT_TRUE(fs::exists(engine / "VectorEstimatorVariants" / "VectorEstimator_L256_int4.mlmodelc" / "model.mil"));
    // The other estimator and the voices must still be absent here, or the later existence checks
    // would not show that they arrive on demand.
    EXPECT_FALSE(fs::exists(engine / "VectorEstimatorVariants" / "VectorEstimator_int8.mlmodelc"));
    EXPECT_FALSE(fs::exists(engine / "voice_styles"));

    // The voice is fetched when first asked for, alone.
    const auto style = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m1, std::nullopt);
    EXPECT_EQ(style.name, "M1");
    EXPECT_TRUE(fs::exists(engine / "voice_styles" / "M1.json"));
    EXPECT_FALSE(fs::exists(engine / "voice_styles" / "F1.json"));

    // Length follows the text, level the steps: the latent is its noise plus 1 after every step.
    const auto spoken = manager->synthesize("Hello world", "en", style);
    testing::expectSpeechLevel(testing::levelOf(spoken.samples));
    EXPECT_EQ(spoken.samples.size(), designedLength("Hello world", 1.05F));
    EXPECT_NEAR(spoken.duration, 21 * Design::secondsPerPosition / 1.05F, 1e-5);
    // Zero steps leave the latent as plain noise, so the length stays equal while the level must
    // fall below half of the stepped result.
    const auto raw = manager->synthesize("Hello world", "en", style, 0);
    EXPECT_EQ(raw.samples.size(), spoken.samples.size());
    EXPECT_GT(testing::rootMeanSquare(spoken.samples), 0.25);
    EXPECT_LT(testing::rootMeanSquare(raw.samples), 0.5 * testing::rootMeanSquare(spoken.samples));
    // Speed 0.5 instead of 1.05 makes the audio about 2.1 times as long, while the level has to
    // stay within 0.1.
    const auto slow = manager->synthesize("Hello world", "en", style, 2, 0.5F);
    EXPECT_EQ(slow.samples.size(), designedLength("Hello world", 0.5F));
    EXPECT_NEAR(testing::rootMeanSquare(slow.samples), testing::rootMeanSquare(spoken.samples), 0.1);

    // Two paragraphs, joined with 50 ms of silence.
    const std::string second = "The quick brown fox jumps over the lazy dog.";
    const auto joined = manager->synthesize("Hello world.\n\n" + second, "en", style);
    // The pause is 0.05 × 44100 = 2205 samples. Both paragraphs are truncated to whole samples
    // separately before the sum, as they are synthesized as separate chunks.
    EXPECT_EQ(joined.samples.size(), designedLength("Hello world.", 1.05F) + 2205 + designedLength(second, 1.05F));

    const fs::path output = fs::path(SONVALE_TTS_E2E_FOLDER) / "supertonic3.wav";
    fs::create_directories(output.parent_path());
    const auto wav = AudioWAV::data(joined.samples, 44100.0, true);
    testing::writeFile(output, std::string(wav.begin(), wav.end()));
    EXPECT_GT(fs::file_size(output), 44u);
    std::cout << "Supertonic-3 stand-in speech: " << output.string() << "\n";

    // The dynamic estimator comes with its own download and gives the same length.
    const auto before = hub.fetchedFiles().size();
    auto dynamic =
        Supertonic3Manager::downloadAndCreate(std::nullopt, platform::ml::MLComputeUnits::all,
                                              Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8));
    EXPECT_GT(hub.fetchedFiles().size(), before);
    EXPECT_TRUE(fs::exists(engine / "VectorEstimatorVariants" / "VectorEstimator_int8.mlmodelc" / "model.mil"));
    EXPECT_EQ(dynamic->synthesize("Hello world", "en", style).samples.size(), spoken.samples.size());
    // Counted again after the estimator's download, so the last check concerns the voice alone: M1
    // is already on disk and loading it must fetch nothing.
    const auto fetched = hub.fetchedFiles().size();
    EXPECT_EQ(Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m1, std::nullopt).name, "M1");
    EXPECT_EQ(hub.fetchedFiles().size(), fetched);
}

} // namespace
} // namespace sonvale
