#include "e2e/support/AudioLevelChecks.hpp"
#include "e2e/support/StandInHub.hpp"

#include "Sonvale/Shared/AudioWAV.hpp"
#include "Sonvale/TTS/NeuTts/NeuTtsConstants.hpp"
#include "Sonvale/TTS/NeuTts/NeuTtsManager.hpp"
#include "Sonvale/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "Sonvale/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "support/FileContents.hpp"
#include "support/LogCapture.hpp"
#include "tts-standins/NeuTtsStandIns.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <numbers>

namespace sonvale {
namespace {
namespace neutts_end_to_end_test {

namespace fs = std::filesystem;
namespace K = NeuTtsConstants;
using Design = ttsstandins::NeuTtsDesign;

// Built from the hub's home folder, so it has to match where the manager stores its models.
fs::path neuTtsRepoFolder(const testing::StandInHub &hub) {
    return hub.homeFolder() / ".cache" / "sonvale" / "Models" / Repo(Repo::neuTts).folderName();
}

// The prompt length the synthesizer builds from the downloaded tokenizer and reference.
std::int64_t promptLength(const testing::StandInHub &hub, const std::string &text, const std::string &speaker,
                          const std::string &emotion) {
    // These files exist only once the manager has downloaded them, so calling this before
    // synthesize would find nothing to read.
    const fs::path folder = neuTtsRepoFolder(hub);
    const NeuTtsBpeTokenizer tokenizer(folder / "tokenizer.json");
    const auto reference = NeuTtsPrompt::SpeakerReference::read(folder / "samples" / (speaker + ".json"));
    return static_cast<std::int64_t>(NeuTtsPrompt::buildIds(tokenizer, text, reference, emotion).size());
}

TEST(NeuTtsEndToEnd, TheManagerDownloadsLoadsAndSpeaksTheStandIns) {
    const testing::LogCapture log;
    const testing::StandInHub hub(Repo::neuTts, ttsstandins::writeNeuTtsRepository,
                                  testing::StandInHub::Home::temporary);
    NeuTtsManager manager;
    const std::string text = "Stand-ins speak in tones.";
    const auto audio = manager.synthesize(text, "paul", "happy", K::temperature, K::topK, 42);
    testing::expectSpeechLevel(testing::levelOf(audio.samples));
    EXPECT_TRUE(log.contains("NeuTTS-2E models ready"));

    // Codes L to stopFrom for a prompt of L ids, 480 samples each, each a tone of 100 + code Hz.
    const std::int64_t first = promptLength(hub, text, "paul", "happy");
    const std::int64_t codes = Design::codes(first);
    ASSERT_GT(codes, K::minNewTokens);
    EXPECT_EQ(audio.sampleRate, 24000);
    // Also guards the sample indexing in the loops below.
    ASSERT_EQ(audio.samples.size(), static_cast<std::size_t>(K::hopLength * codes));
    EXPECT_TRUE(log.containsFragment("(" + std::to_string(codes) + " codes): prefill "));
    for (std::int64_t k = 0; k < codes; k += 7)
        for (std::int64_t n = 0; n < K::hopLength; n += 37) {
            // With a prompt of 200 ids, code k = 7 is 207 and sounds at 307 Hz. The phase depends
            // on n alone, so every code starts its tone from zero. Steps of 7 codes and 37 samples
            // keep the check short while reaching different phases.
            const double expected =
                Design::toneAmplitude *
                std::sin(2.0 * std::numbers::pi * Design::toneHz(first + k) * static_cast<double>(n) / 24000.0);
            ASSERT_NEAR(audio.samples[static_cast<std::size_t>(k * K::hopLength + n)], expected, 1e-3) << k << " " << n;
        }

    // Kept for a person to listen to.
    const fs::path output = fs::path(SONVALE_TTS_E2E_FOLDER) / "neutts.wav";
    fs::create_directories(output.parent_path());
    const auto wav = AudioWAV::data(audio.samples, 24000.0, false);
    testing::writeFile(output, std::string(wav.begin(), wav.end()));
    // A 44-byte header and two bytes per sample: 100 codes would give 48000 samples and 96044
    // bytes.
    EXPECT_EQ(fs::file_size(output), 44U + 2U * audio.samples.size());
    std::cout << "NeuTTS stand-in speech: " << output.string() << "\n";
}

} // namespace neutts_end_to_end_test
} // namespace
} // namespace sonvale
