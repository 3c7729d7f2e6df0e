#include "e2e/support/AudioLevelChecks.hpp"
#include "e2e/support/StandInHub.hpp"

#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Shared/AudioWAV.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Sonvale/TTS/Varnel/VarnelManager.hpp"
#include "g2p-standins/G2PStandInModels.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "support/AudioFixtures.hpp"
#include "support/FileContents.hpp"
#include "tts-standins/VarnelStandIns.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using Design = ttsstandins::VarnelDesign;

// The Varnel repository with the stand-in int8 models in their folder, and at its root the English G2P
// stand-ins and a lexicon, as the Kokoro repository holds them (both repositories share the hub).
void writeVarnelRepository(const fs::path &folder) {
    ttsstandins::writeVarnelVariant(folder / *Repo(Repo::varnelInt8).subPath());
    g2pstandins::writeEnglishStandIns(folder);
    testing::writeFile(folder / "us_lexicon_cache.json",
                       R"({"lower": {"hello": ["h", "ə", "l", "o"], "world": ["w", "ɜ", "ɹ", "l", "d"]},)"
                       R"( "caseSensitive": {}})");
}

// Frames the stand-ins give a phoneme chunk at a speed: every id's tabled duration over the speed,
// rounded half to even, at least one.
std::int64_t designedFrames(const KokoroAneVocab &vocab, const std::string &chunk, float speed) {
    std::int64_t frames = 0;
    for (const std::int32_t id : vocab.encode(chunk))
        frames += std::max<std::int64_t>(1, static_cast<std::int64_t>(std::nearbyint(Design::duration(id) / speed)));
    return frames;
}

TEST(VarnelEndToEnd, TheManagerDownloadsLoadsAndSpeaksTheStandInModels) {
    const testing::StandInHub hub(Repo::varnelInt8, writeVarnelRepository, testing::StandInHub::Home::temporary);
    ModelRegistry::setRepoOverrides({{Repo(Repo::kokoro).remotePath(), Repo(Repo::varnelInt8).remotePath()}});

    VarnelManager manager(VarnelVariant::int8, std::nullopt, platform::ml::MLComputeUnits::cpuOnly);
    manager.initialize();
    ASSERT_TRUE(manager.isAvailable());
    const fs::path models = hub.homeFolder() / ".cache" / "sonvale" / "Models";
    const fs::path repo = models / Repo(Repo::varnelInt8).folderName();
    EXPECT_TRUE(fs::exists(repo / "VarnelAcoustic.mlmodelc" / "model.mil"));
    EXPECT_TRUE(fs::exists(models / "kokoro" / "G2PEncoder.mlmodelc"));
    EXPECT_TRUE(fs::exists(models / "kokoro" / "us_lexicon_cache.json"));
    const auto vocab = KokoroAneVocab::load(repo / "vocab.json");

    // Every word is in the lexicon; two sentences, two chunks, joined end to end.
    EXPECT_EQ(manager.phonemes("Hello world. Hello!"), "həlo wɜɹld. həlo!");
    const auto speech = manager.synthesize("Hello world. Hello!", 1.0F, 7);
    // The stand-in speaks Gaussian noise whose tails pass full scale (about 5% of the samples).
    testing::expectSpeechLevel(testing::levelOf(speech), 3.0F, 0.1);
    const std::int64_t frames = designedFrames(vocab, "həlo wɜɹld.", 1.0F) + designedFrames(vocab, "həlo!", 1.0F);
    EXPECT_EQ(speech.size(), static_cast<std::size_t>(600 * frames));
    // The noise times the level of prosody channel 0.
    EXPECT_NEAR(testing::rootMeanSquare(speech), Design::level, 0.05);

    // Twice the speed halves every duration before rounding.
    const auto fast = manager.synthesize("Hello world. Hello!", 2.0F, 7);
    EXPECT_EQ(fast.size(), static_cast<std::size_t>(600 * (designedFrames(vocab, "həlo wɜɹld.", 2.0F) +
                                                           designedFrames(vocab, "həlo!", 2.0F))));
    EXPECT_LT(fast.size(), speech.size());
    EXPECT_EQ(manager.synthesize("Hello world. Hello!", 1.0F, 7), speech);

    // A long text, kept for a person to listen to.
    std::string text;
    for (int sentence = 0; sentence < 12; ++sentence)
        text += "Hello world, hello world. ";
    const auto longSpeech = manager.synthesize(text, 1.0F, 1);
    EXPECT_EQ(longSpeech.size(),
              static_cast<std::size_t>(600 * 12 * designedFrames(vocab, "həlo wɜɹld, həlo wɜɹld.", 1.0F)));
    const fs::path output = fs::path(SONVALE_TTS_E2E_FOLDER) / "varnel.wav";
    fs::create_directories(output.parent_path());
    const auto wav = AudioWAV::data(longSpeech, 24000.0, true);
    testing::writeFile(output, std::string(wav.begin(), wav.end()));
    EXPECT_GT(fs::file_size(output), 44u);
    std::cout << "Varnel stand-in speech: " << output.string() << "\n";

    // A second manager finds everything in place and downloads nothing.
    const auto before = hub.fetchedFiles().size();
    VarnelManager again(VarnelVariant::int8, std::nullopt, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
    again.initialize();
    EXPECT_EQ(again.synthesize("Hello world. Hello!", 1.0F, 7), speech);
    EXPECT_EQ(hub.fetchedFiles().size(), before);
    ModelRegistry::setRepoOverrides({});
}

// A word outside the lexicon goes to the G2P stand-in, which spells each letter: every letter is spoken
// however long the word, past the decoder's steps and the encoder's input alike.
TEST(VarnelEndToEnd, EveryLetterOfALongWordIsSpoken) {
    const testing::StandInHub hub(Repo::varnelInt8, writeVarnelRepository, testing::StandInHub::Home::temporary);
    ModelRegistry::setRepoOverrides({{Repo(Repo::kokoro).remotePath(), Repo(Repo::varnelInt8).remotePath()}});
    VarnelManager manager(VarnelVariant::int8, std::nullopt, platform::ml::MLComputeUnits::cpuOnly);
    manager.initialize();
    for (const std::size_t letters : {60u, 65u, 100u, 200u, 254u, 300u, 600u}) {
        SCOPED_TRACE(letters);
        const std::string word = g2pstandins::alphabetWord(letters);
        EXPECT_EQ(manager.phonemes("Hello " + word + " world."),
                  "həlo " + g2pstandins::englishStandInTranscription(word) + " wɜɹld.");
    }
    ModelRegistry::setRepoOverrides({});
}

} // namespace
} // namespace sonvale
