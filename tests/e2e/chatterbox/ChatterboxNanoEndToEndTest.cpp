#include "e2e/support/AudioLevelChecks.hpp"
#include "e2e/support/StandInHub.hpp"

#include "Sonvale/Shared/AudioWAV.hpp"
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoManager.hpp"
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "support/FileContents.hpp"
#include "support/LogCapture.hpp"
#include "tts-standins/ChatterboxNanoStandIns.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <numbers>

namespace sonvale {
namespace {
namespace chatterbox_nano_end_to_end_test {

namespace fs = std::filesystem;
namespace K = ChatterboxNanoConstants;
using Design = ttsstandins::ChatterboxNanoDesign;

fs::path nanoRepoFolder(const testing::StandInHub &hub) {
    return hub.homeFolder() / ".cache" / "sonvale" / "Models" / Repo(Repo::chatterboxNano).folderName();
}

// The speech tokens the stand-ins speak for `text`: they follow from its prefix length.
std::int64_t designedNanoTokens(const testing::StandInHub &hub, const std::string &text) {
    // These three files exist only once the manager has fetched the repository, so this is called
    // after synthesize.
    const fs::path folder = nanoRepoFolder(hub) / "tokenizer";
    const ChatterboxNanoTokenizer tokenizer(folder / "vocab.json", folder / "merges.txt", folder / "added_tokens.json");
    const auto ids = tokenizer.encode(ChatterboxNanoTokenizer::puncNorm(text));
    // The prefix is the conditioning rows, the ids of the normalised text and one more: 20 ids
    // give condRows + 21.
    return Design::speechTokens(Design::condRows + static_cast<std::int64_t>(ids.size()) + 1);
}

// The phase is counted from the first output sample, so callers pass absolute indices even inside
// the fade.
double nanoTone(std::size_t n) {
    return Design::toneAmplitude * std::sin(2.0 * std::numbers::pi * Design::toneHz * static_cast<double>(n) / 24000.0);
}

TEST(ChatterboxNanoEndToEnd, TheStandardManagerDownloadsLoadsAndSpeaksTheStandIns) {
    // Starts before the manager exists, so that what is logged while the models load is captured
    // too.
    const testing::LogCapture log;
    const testing::StandInHub hub(Repo::chatterboxNano, ttsstandins::writeChatterboxNanoRepository,
                                  testing::StandInHub::Home::temporary);
    ChatterboxNanoManager manager(ChatterboxNanoOutputCapacity::standard);
    const std::string text = "Stand-ins speak in tones.";
    // No separate initialize call comes first: the models must be fetched and loaded by the time
    // this returns.
    const auto audio = manager.synthesize(text, K::temperature, K::topK, K::topP, K::repetitionPenalty, 42);
    testing::expectSpeechLevel(testing::levelOf(audio.samples));
    ASSERT_TRUE(fs::exists(nanoRepoFolder(hub) / "FlowMean-N500-fp16.mlmodelc"));
    // Standard capacity needs the N500 model alone, so finding N1000 here would mean that the
    // download was not narrowed to the chosen capacity.
    EXPECT_FALSE(fs::exists(nanoRepoFolder(hub) / "FlowMean-N1000-fp16.mlmodelc"));
    EXPECT_TRUE(log.contains("Chatterbox Nano models ready (standard capacity)"));

    // The generated tokens, then three silence tokens, 960 samples each.
    const std::int64_t tokens = designedNanoTokens(hub, text);
    ASSERT_GT(tokens, 40);
    EXPECT_EQ(audio.sampleRate, 24000);
    // With 41 generated tokens, the fewest let through above, this is 44 × 960 = 42240 samples, so
    // the loops below stay in range.
    ASSERT_EQ(audio.samples.size(), static_cast<std::size_t>(960 * (tokens + 3)));
    // The logged count includes the three silence tokens, so it agrees with the audio's length and
    // not with the generated tokens alone.
    EXPECT_TRUE(log.containsFragment("(" + std::to_string(tokens + 3) + " tokens): prefill "));

    // 20 ms of silence, a 20 ms raised-cosine fade into the tone, then the tone itself.
    for (std::size_t n = 0; n < 480; ++n)
        ASSERT_EQ(audio.samples[n], 0.0F) << n;
    for (std::size_t i = 0; i < 480; ++i) {
        // Dividing by 479 and not 480 makes the last of the 480 steps reach a gain of 1, so the
        // plain tone follows without a jump.
        const double gain =
            (std::cos(static_cast<double>(i) * std::numbers::pi / -479.0 + std::numbers::pi) + 1.0) / 2.0;
        ASSERT_NEAR(audio.samples[480 + i], nanoTone(480 + i) * gain, 1e-3) << i;
    }
    for (std::size_t n = 960; n < audio.samples.size(); n += 97)
        ASSERT_NEAR(audio.samples[n], nanoTone(n), 1e-3) << n;

    // Kept for a person to listen to.
    const fs::path output = fs::path(SONVALE_TTS_E2E_FOLDER) / "chatterbox-nano.wav";
    fs::create_directories(output.parent_path());
    const auto wav = AudioWAV::data(audio.samples, 24000.0, false);
    testing::writeFile(output, std::string(wav.begin(), wav.end()));
    // A 44-byte WAV header, then two bytes for each sample.
    EXPECT_EQ(fs::file_size(output), 44U + 2U * audio.samples.size());
    std::cout << "Chatterbox Nano stand-in speech: " << output.string() << "\n";
}

} // namespace chatterbox_nano_end_to_end_test
} // namespace
} // namespace sonvale
