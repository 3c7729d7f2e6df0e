#include "e2e/support/AudioLevelChecks.hpp"
#include "e2e/support/StandInHub.hpp"

#include "Sonvale/Shared/AudioWAV.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxManager.hpp"
#include "Sonvale/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "support/FileContents.hpp"
#include "tts-standins/ChatterboxStandIns.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <numbers>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using Design = ttsstandins::ChatterboxDesign;

fs::path repoFolder(const testing::StandInHub &hub) {
    return hub.homeFolder() / ".cache" / "sonvale" / "Models" / Repo(Repo::chatterbox).folderName();
}

// The speech tokens the stand-ins speak for `text`: they follow from its prefix length.
std::int64_t designedTokens(const testing::StandInHub &hub, const std::string &text) {
    // Reads the tokenizer out of the hub's home, so the manager must have downloaded the
    // repository first.
    const ChatterboxTokenizer tokenizer(repoFolder(hub) / "tokenizer" / "grapheme_mtl_merged_expanded_v1.json");
    const auto ids = tokenizer.encode(ChatterboxTokenizer::puncNorm(text), "en");
    // Only the number of ids counts, not their values: 20 ids give a prefix of condRows + 24.
    const auto prefix = Design::condRows + static_cast<std::int64_t>(ids.size()) + 2 + 2;
    return Design::speechTokens(prefix);
}

// n counts from the start of the whole output, silence included, so the tone's phase is already
// 480 samples on when the fade begins.
double tone(std::size_t n) {
    return Design::toneAmplitude * std::sin(2.0 * std::numbers::pi * Design::toneHz * static_cast<double>(n) / 24000.0);
}

TEST(ChatterboxEndToEnd, TheManagerDownloadsLoadsAndSpeaksTheStandIns) {
    const testing::StandInHub hub(Repo::chatterbox, ttsstandins::writeChatterboxRepository,
                                  testing::StandInHub::Home::temporary);
    ChatterboxManager manager;
    manager.initialize();
    ASSERT_GT(hub.fetchedFiles().size(), 0U);
    ASSERT_TRUE(fs::exists(repoFolder(hub) / "T3-Decode-M1024-fp16-stateful.mlmodelc"));

    const std::string text = "Stand-ins speak in tones.";
    const auto audio = manager.synthesize(text, "EN", 0.5F, 0.8F, 2.0F, 0.05F, 1.0F, 42);
    testing::expectSpeechLevel(testing::levelOf(audio.samples));
    const std::int64_t tokens = designedTokens(hub, text);
    ASSERT_GT(tokens, 10);
    EXPECT_EQ(audio.sampleRate, 24000);
    // At least 11 tokens get this far, which makes 10560 samples and keeps the fixed indices below
    // in range.
    ASSERT_EQ(audio.samples.size(), static_cast<std::size_t>(960 * tokens));

    // 20 ms of silence, a 20 ms raised-cosine fade into the tone, then the tone itself.
    for (std::size_t n = 0; n < 480; ++n)
        ASSERT_EQ(audio.samples[n], 0.0F) << n;
    for (std::size_t i = 0; i < 480; ++i) {
        // The cosine's argument runs from pi at i = 0 to 0 at i = 479, so the gain climbs from 0
        // to exactly 1.
        const double gain =
            (std::cos(static_cast<double>(i) * std::numbers::pi / -479.0 + std::numbers::pi) + 1.0) / 2.0;
        ASSERT_NEAR(audio.samples[480 + i], tone(480 + i) * gain, 1e-3) << i;
    }
    // 97 shares no factor with 960, so the samples checked fall at shifting places within the
    // tokens.
    for (std::size_t n = 960; n < audio.samples.size(); n += 97)
        ASSERT_NEAR(audio.samples[n], tone(n), 1e-3) << n;

    // Kept for a person to listen to.
    const fs::path output = fs::path(SONVALE_TTS_E2E_FOLDER) / "chatterbox.wav";
    fs::create_directories(output.parent_path());
    const auto wav = AudioWAV::data(audio.samples, 24000.0, false);
    testing::writeFile(output, std::string(wav.begin(), wav.end()));
    EXPECT_EQ(fs::file_size(output), 44U + 2U * audio.samples.size());
    std::cout << "Chatterbox stand-in speech: " << output.string() << "\n";
}

} // namespace
} // namespace sonvale
