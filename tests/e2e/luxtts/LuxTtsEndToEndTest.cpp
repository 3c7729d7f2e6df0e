#include "e2e/support/AudioLevelChecks.hpp"
#include "e2e/support/StandInHub.hpp"

#include "Sonvale/Shared/AudioWAV.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsMelExtractor.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsModelStore.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsSolver.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsSynthesizer.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsTokenizer.hpp"
#include "support/FileContents.hpp"
#include "tts-standins/LuxTtsStandIns.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numbers>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using Design = ttsstandins::LuxTtsDesign;

// Two seconds of a 150 Hz hum at RMS 0.2 (loud enough to be left as it is).
std::vector<float> hum() {
    // A sine's RMS is its peak divided by the square root of 2, so the peak of about 0.283 gives
    // 0.2.
    std::vector<float> samples(48000);
    for (std::size_t n = 0; n < samples.size(); ++n)
        samples[n] = static_cast<float>(0.2 * std::numbers::sqrt2 *
                                        std::sin(2.0 * std::numbers::pi * 150.0 * static_cast<double>(n) / 24000.0));
    return samples;
}

// By the stand-ins' design the decoder ends at noise + velocity, and the vocoder plays each generated
// frame's tone scaled by the mean of its 100 mel values, 10 × (noise + velocity), unless the pause
// channel crossed its threshold in that frame or the ones just before.
std::vector<float> designedSamples(std::int64_t promptFrames, std::int64_t generated, std::uint64_t seed) {
    // Prompt and generated frames share one draw of 100 values per frame, and the generated ones
    // come after the prompt's. With 10 prompt frames, channel 5 of generated frame 2 is at (10 +
    // 2) × 100 + 5 = 1205.
    const auto noise = LuxTtsSolver::gaussianNoise(static_cast<std::size_t>((promptFrames + generated) * 100), seed);
    const auto mel = [&](std::int64_t j, std::int64_t c) {
        return 10.0 * (noise[static_cast<std::size_t>((promptFrames + j) * 100 + c)] + Design::velocity);
    };
    std::vector<float> samples;
    // The last generated frame yields no audio: 5 frames give 4 hops of samples.
    for (std::int64_t j = 0; j + 1 < generated; ++j) {
        double mean = 0;
        for (std::int64_t c = 0; c < 100; ++c)
            mean += mel(j, c);
        mean /= 100.0;
        // A crossing in frame j silences frames j to j + pauseFrames - 1. The limit on j keeps the
        // search from reaching back into the prompt's frames.
        for (std::int64_t back = 0; back < Design::pauseFrames && back <= j; ++back)
            if (mel(j - back, Design::pauseChannel) > Design::pauseThreshold)
                mean = 0;
        for (std::int64_t n = 0; n < Design::hop; ++n)
            samples.push_back(static_cast<float>(std::clamp(mean * Design::gain * Design::tone(n), -1.0, 1.0)));
    }
    return samples;
}

TEST(LuxTtsEndToEnd, TheStoreDownloadsTheStandInRepositoryAndTheSynthesizerSpeaksIt) {
    const testing::StandInHub hub(Repo::luxtts, ttsstandins::writeLuxTtsRepository,
                                  testing::StandInHub::Home::temporary);
    auto store = std::make_shared<LuxTtsModelStore>(std::nullopt, "gpu");
    store->loadIfNeeded();
    // Stops here if nothing was fetched, since the rest would then not show that the download
    // works.
    ASSERT_GT(hub.fetchedFiles().size(), 0u);

    const auto tokenizer = store->tokenizer();
    const auto promptIds = tokenizer->tokenIds("h\u0259\u02c8lo\u028a, \u0283i s\u026Akt.");
    const auto textIds = tokenizer->tokenIds("\u02c8sambadi \u02c8t\u0283ekt \u0259 \u02c8nu\u0283 lak.");
    // The frame count below divides by the number of prompt tokens, so an empty prompt must end
    // the test first.
    ASSERT_FALSE(promptIds.empty());
    ASSERT_FALSE(textIds.empty());
    const auto prompt = hum();
    const std::int64_t promptFrames = LuxTtsMelExtractor::frameCount(static_cast<std::int64_t>(prompt.size()));
    // The text gets the prompt's frames per token, rounded up once at the end. With 200 prompt
    // frames, 16 prompt tokens and 37 text tokens that is 12.5 × 37 = 462.5, so 463.
    const std::int64_t generated =
        static_cast<std::int64_t>(std::ceil(static_cast<double>(promptFrames) / static_cast<double>(promptIds.size()) *
                                            static_cast<double>(textIds.size()) / 1.0));

    const LuxTtsSynthesizer synthesizer(store);
    const auto result = synthesizer.synthesize(promptIds, textIds, prompt, 1.0F, 7);
    testing::expectSpeechLevel(testing::levelOf(result.samples));
    EXPECT_EQ(result.promptFrames, promptFrames);
    EXPECT_EQ(result.generatedFrames, generated);
    EXPECT_EQ(result.sampleRate, 48000);
    // Uses the seed given to the synthesizer, 7; another one would give different noise and so
    // different samples.
    const auto expected = designedSamples(promptFrames, generated, 7);
    // Must stop the test on a mismatch, because the loop below indexes both arrays by the expected
    // length.
    ASSERT_EQ(result.samples.size(), expected.size());
    double worst = 0;
    for (std::size_t n = 0; n < expected.size(); ++n)
        worst = std::max(worst, static_cast<double>(std::fabs(result.samples[n] - expected[n])));
    EXPECT_LT(worst, 1e-4);

    // Faster speech is shorter; a second store finds everything in place and downloads nothing.
    const auto before = hub.fetchedFiles().size();
    auto again = std::make_shared<LuxTtsModelStore>(std::nullopt, "gpu");
    again->loadIfNeeded();
    const auto faster = LuxTtsSynthesizer(again).synthesize(promptIds, textIds, prompt, 2.0F, 7);
    // Halving the already rounded count and rounding up again gives the same as rounding once:
    // 462.5 / 2 and 463 / 2 both end at 232.
    EXPECT_EQ(faster.generatedFrames, (generated + 1) / 2);
    EXPECT_EQ(hub.fetchedFiles().size(), before);

    // Kept for a person to listen to.
    const fs::path output = fs::path(SONVALE_TTS_E2E_FOLDER) / "luxtts-span.wav";
    fs::create_directories(output.parent_path());
    const auto wav = AudioWAV::data(result.samples, 48000.0, false);
    testing::writeFile(output, std::string(wav.begin(), wav.end()));
    std::cout << "LuxTTS stand-in speech: " << output.string() << "\n";
}

} // namespace
} // namespace sonvale
