/*
 * Runs the Mandarin and Japanese managers from a loopback hub to finished audio. Each test fills a
 * temporary home through initialize, checks phonemes and loudness on the detailed result, then
 * synthesizes the sentence again as WAV bytes, which keepWav stores and checks.
 */
#include "Sonvale/Catalogue/ScopedEnvironment.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneManager.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneSynthesisResult.hpp"
#include "e2e/support/AudioLevelChecks.hpp"
#include "e2e/support/StandInHub.hpp"
#include "kokoro-standins/KokoroStandInRepository.hpp"
#include "support/LogCapture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace sonvale {
namespace {
namespace kokoro_mandarin_japanese_e2e {

namespace fs = std::filesystem;

// Keeps the WAV as build/tts-e2e/<name> and checks its header: RIFF, 24 kHz, 16-bit mono.
void keepWav(const std::vector<std::uint8_t> &wav, const std::string &name) {
    const fs::path artefact = fs::path(SONVALE_BINARY_DIR) / "tts-e2e" / name;
    fs::create_directories(artefact.parent_path());
    std::ofstream(artefact, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(wav.data()), static_cast<std::streamsize>(wav.size()));
    // Comes after the write, so even a WAV that is too short is kept for inspection. The checks
    // below index up to byte 35 and need the full header.
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(wav[22] | (wav[23] << 8), 1);
    // The header is little-endian: bytes C0 5D 00 give 192 + 93 * 256 = 24000.
    EXPECT_EQ(wav[24] | (wav[25] << 8) | (wav[26] << 16), 24000);
    EXPECT_EQ(wav[34] | (wav[35] << 8), 16);
}

TEST(KokoroMandarinJapaneseEndToEnd, MandarinManagerReadsPolyphonesFromTheirContext) {
    const testing::ScopedEnvironment ci("CI", std::nullopt);
    const testing::StandInHub hub(Repo::kokoroAne, kokorostandins::writeRepository,
                                  testing::StandInHub::Home::temporary);
    // Starts before the manager exists, so the line logged while loading is captured.
    const testing::LogCapture logs;
    KokoroAneManager manager(KokoroAneVariant::mandarin);
    manager.initialize();

    // The stand-in polyphone model reads 行 as háng before 长 and as xíng elsewhere.
    const auto bank = manager.synthesizeDetailed("行长好。");
    testing::expectSpeechLevel(testing::levelOf(bank.samples));
    EXPECT_EQ(bank.normalizedText, std::optional<std::string>("行长好。"));
    // Only 长 differs between the two texts, and without it 行 changes from ㄏㄤ2 to ㄒㄧㄥ2. The digits
    // are tones, and 。 comes out as a plain full stop.
    EXPECT_EQ(bank.phonemes, "ㄏㄤ2ㄔㄤ2ㄏㄠ3.");
    EXPECT_EQ(manager.synthesizeDetailed("行好。").phonemes, "ㄒㄧㄥ2ㄏㄠ3.");
    EXPECT_TRUE(logs.contains("Loaded Mandarin G2P (phrases=7, singles=15, jieba=true, g2pw=on)"));
    EXPECT_GT(bank.samples.size(), 0u);
    keepWav(manager.synthesize("行长好。"), "kokoro-zh.wav");
}

TEST(KokoroMandarinJapaneseEndToEnd, JapaneseManagerSpeaksFromTheHubDictionary) {
    const testing::ScopedEnvironment ci("CI", std::nullopt);
    const testing::StandInHub hub(Repo::kokoroAne, kokorostandins::writeRepository,
                                  testing::StandInHub::Home::temporary);
    KokoroAneManager manager(KokoroAneVariant::japanese);
    manager.initialize();

    const auto result = manager.synthesizeDetailed("私は日本語を話します。");
    testing::expectSpeechLevel(testing::levelOf(result.samples));
    EXPECT_TRUE(result.normalizedText.has_value());
    EXPECT_FALSE(result.phonemes.empty());
    // Latin letters come through as they are.
    EXPECT_EQ(manager.synthesizeDetailed("watashi wa").phonemes, "watashi wa");
    keepWav(manager.synthesize("私は日本語を話します。"), "kokoro-ja.wav");
}

} // namespace kokoro_mandarin_japanese_e2e
} // namespace
} // namespace sonvale
