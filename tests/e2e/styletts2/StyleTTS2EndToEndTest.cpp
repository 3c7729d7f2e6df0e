#include "e2e/support/AudioLevelChecks.hpp"
#include "e2e/support/StandInHub.hpp"

#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Shared/AudioWAV.hpp"
#include "Sonvale/TTS/Shared/PhonemeChunker.hpp"
#include "Sonvale/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "Sonvale/TTS/StyleTTS2/StyleTTS2Manager.hpp"
#include "g2p-standins/G2PStandInModels.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "support/AudioFixtures.hpp"
#include "support/FileContents.hpp"
#include "tts-standins/StyleTTS2StandIns.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <numbers>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using Design = ttsstandins::StyleTTS2Design;

// The StyleTTS2 repository with the stand-in stages in its stage folder, and at its root the English G2P
// stand-ins and a lexicon, as the Kokoro repository holds them (both repositories share the hub).
void writeRepository(const fs::path &folder) {
    ttsstandins::writeStyleTTS2Stages(folder / *Repo(Repo::styletts2).subPath());
    g2pstandins::writeEnglishStandIns(folder);
    testing::writeFile(folder / "us_lexicon_cache.json",
                       R"({"lower": {"hello": ["h", "ə", "l", "o"], "world": ["w", "ə", "l", "d"]},)"
                       R"( "caseSensitive": {}})");
}

void writeReference(const fs::path &file, float amplitude) {
    std::vector<float> hum(24000);
    for (std::size_t n = 0; n < hum.size(); ++n)
        hum[n] =
            amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 180.0 * static_cast<double>(n) / 24000.0));
    const auto wav = AudioWAV::data(hum, 24000.0, false);
    testing::writeFile(file, std::string(wav.begin(), wav.end()));
}

// Samples the stand-ins give for a phoneme string: every chunk, after its pad id, takes framesPerToken
// frames of hop samples per token, less the trimmed tail.
std::size_t designedLength(const std::string &phonemes) {
    auto chunks = PhonemeChunker::chunk(phonemes, 255, PhonemeChunker::defaultBoundaryPunctuation(), false);
    if (chunks.size() < 2)
        chunks = {phonemes};
    std::size_t samples = 0;
    for (const auto &chunk : chunks) {
        const auto tokens = StyleTTS2TextCleaner::encode(chunk, true).size();
        samples += tokens * Design::hop * Design::framesPerToken - 50;
    }
    return samples;
}

TEST(StyleTTS2EndToEnd, TheManagerDownloadsLoadsAndSpeaksTheStandInStages) {
    const testing::StandInHub hub(Repo::styletts2, writeRepository, testing::StandInHub::Home::temporary);
    ModelRegistry::setRepoOverrides({{Repo(Repo::kokoro).remotePath(), Repo(Repo::styletts2).remotePath()}});
    const fs::path quiet = hub.homeFolder() / "quiet.wav";
    const fs::path loud = hub.homeFolder() / "loud.wav";
    writeReference(quiet, 0.05F);
    writeReference(loud, 0.5F);

    auto manager = StyleTTS2Manager::downloadAndCreate(std::nullopt, platform::ml::MLComputeUnits::cpuOnly);
    ASSERT_TRUE(manager->isAvailable());
    const fs::path models = hub.homeFolder() / ".cache" / "sonvale" / "Models";
    EXPECT_TRUE(fs::exists(models / "styletts2" / "decoder_upsample_fp16.mlmodelc" / "model.mil"));
    EXPECT_TRUE(fs::exists(models / "kokoro" / "G2PEncoder.mlmodelc"));
    EXPECT_FALSE(fs::exists(models / "styletts2" / "bert_fp16_t64.mlmodelc"));

    // Every word is in the lexicon: "həlo wəld", nine symbols after the pad id.
    const auto quietSpeech = manager->synthesize("Hello world", quiet);
    EXPECT_EQ(quietSpeech.size(), designedLength("həlo wəld"));
    EXPECT_EQ(quietSpeech.size(), 10u * 600 - 50);
    const auto loudSpeech = manager->synthesize("Hello world", loud);
    testing::expectSpeechLevel(testing::levelOf(quietSpeech));
    testing::expectSpeechLevel(testing::levelOf(loudSpeech));
    ASSERT_EQ(loudSpeech.size(), quietSpeech.size());
    EXPECT_GT(testing::rootMeanSquare(loudSpeech), 1.2 * testing::rootMeanSquare(quietSpeech));
    EXPECT_GT(testing::rootMeanSquare(quietSpeech), 0.0);

    // A long text is cut into chunks that need the token buckets, fetched now, and joined end to end.
    std::string text, phonemes;
    for (int word = 0; word < 80; ++word) {
        text += word ? " hello" : "hello";
        phonemes += word ? " həlo" : "həlo";
    }
    const auto longSpeech = manager->synthesize(text, loud);
    EXPECT_EQ(longSpeech.size(), designedLength(phonemes));
    EXPECT_TRUE(fs::exists(models / "styletts2" / "bert_fp16_t256.mlmodelc" / "model.mil"));

    // Kept for a person to listen to.
    const fs::path output = fs::path(SONVALE_TTS_E2E_FOLDER) / "styletts2.wav";
    fs::create_directories(output.parent_path());
    const auto wav = AudioWAV::data(longSpeech, 24000.0, true);
    testing::writeFile(output, std::string(wav.begin(), wav.end()));
    EXPECT_GT(fs::file_size(output), 44u);
    std::cout << "StyleTTS2 stand-in speech: " << output.string() << "\n";

    // A second manager finds everything in place and downloads nothing.
    const auto before = hub.fetchedFiles().size();
    auto again = StyleTTS2Manager::downloadAndCreate(std::nullopt, platform::ml::MLComputeUnits::all);
    EXPECT_EQ(again->synthesize("world", loud).size(), 5u * 600 - 50);
    EXPECT_EQ(hub.fetchedFiles().size(), before);
    ModelRegistry::setRepoOverrides({});
}

// A word outside the lexicon goes to the G2P stand-in, which spells each letter: every letter is spoken
// however long the word, past the decoder's steps and the encoder's input alike.
TEST(StyleTTS2EndToEnd, EveryLetterOfALongWordIsSpoken) {
    const testing::StandInHub hub(Repo::styletts2, writeRepository, testing::StandInHub::Home::temporary);
    ModelRegistry::setRepoOverrides({{Repo(Repo::kokoro).remotePath(), Repo(Repo::styletts2).remotePath()}});
    const fs::path voice = hub.homeFolder() / "voice.wav";
    writeReference(voice, 0.5F);
    auto manager = StyleTTS2Manager::downloadAndCreate(std::nullopt, platform::ml::MLComputeUnits::cpuOnly);
    for (const std::size_t letters : {60u, 65u, 100u, 200u, 254u, 300u, 600u}) {
        SCOPED_TRACE(letters);
        const std::string word = g2pstandins::alphabetWord(letters);
        EXPECT_EQ(manager->synthesize("Hello " + word + " world", voice).size(),
                  designedLength("həlo " + g2pstandins::englishStandInTranscription(word) + " wəld"));
    }
    ModelRegistry::setRepoOverrides({});
}

} // namespace
} // namespace sonvale
