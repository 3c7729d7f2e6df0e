#include "e2e/support/AudioLevelChecks.hpp"
#include "e2e/support/StandInHub.hpp"

#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Shared/AudioWAV.hpp"
#include "Sonvale/TTS/Corvane/CorvaneConstants.hpp"
#include "Sonvale/TTS/Corvane/CorvaneManager.hpp"
#include "Sonvale/TTS/Corvane/CorvaneSymbols.hpp"
#include "Sonvale/TTS/Shared/PhonemeChunker.hpp"
#include "g2p-standins/G2PStandInModels.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "support/FileContents.hpp"
#include "support/LogCapture.hpp"
#include "tts-standins/CorvaneStandIns.hpp"

#include <gtest/gtest.h>

#include <iostream>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using Design = ttsstandins::CorvaneDesign;

// The Corvane repository with the nano stand-ins in their variant folder, and at its root the English G2P
// stand-ins and a lexicon, as the Kokoro repository holds them (both repositories share the hub).
void writeRepository(const fs::path &folder) {
    ttsstandins::writeCorvaneVariant(folder / *Repo(Repo::corvaneNano).subPath(),
                                     CorvaneConstants::interChannels(CorvaneVariant::nano));
    g2pstandins::writeEnglishStandIns(folder);
    testing::writeFile(folder / "us_lexicon_cache.json",
                       R"({"lower": {"hello": ["h", "ə", "l", "o"], "world": ["w", "ɜ", "l", "d"]},)"
                       R"( "caseSensitive": {}})");
}

// The symbols of a chunk as the engine sends them, blanks interspersed.
std::vector<std::int32_t> idsOf(const std::string &chunk) {
    return CorvaneSymbols::intersperse(CorvaneSymbols::sequence(chunk));
}

std::size_t designedFrames(const std::string &chunk) {
    std::size_t frames = 0;
    for (const auto id : idsOf(chunk))
        frames += static_cast<std::size_t>(Design::frames(id));
    return frames;
}

// Samples the stand-ins give for phoneme text: every chunk's frames of 256 samples and the pause after
// each chunk but the last.
std::size_t designedLength(const std::string &phonemes) {
    const auto chunks = PhonemeChunker::chunk(phonemes, CorvaneConstants::maxPhonemeChunkChars,
                                              PhonemeChunker::defaultBoundaryPunctuation(), false);
    std::size_t samples = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i)
        samples += (i ? CorvaneManager::pauseSamples(chunks[i - 1]) : 0) + designedFrames(chunks[i]) * Design::hop;
    return samples;
}

void keepForListening(const std::vector<float> &speech) {
    const fs::path output = fs::path(SONVALE_TTS_E2E_FOLDER) / "corvane.wav";
    fs::create_directories(output.parent_path());
    const auto wav = AudioWAV::data(speech, CorvaneConstants::sampleRate, true);
    testing::writeFile(output, std::string(wav.begin(), wav.end()));
    EXPECT_GT(fs::file_size(output), 44u);
    std::cout << "Corvane stand-in speech: " << output.string() << "\n";
}

TEST(CorvaneEndToEnd, TheManagerDownloadsLoadsAndSpeaksTheStandInModels) {
    const testing::StandInHub hub(Repo::corvaneNano, writeRepository, testing::StandInHub::Home::temporary);
    ModelRegistry::setRepoOverrides({{Repo(Repo::kokoro).remotePath(), Repo(Repo::corvaneNano).remotePath()}});
    testing::LogCapture log;

    // A folder of its own: the G2P files land there and in the default root, which the shared model reads.
    const fs::path folder = hub.homeFolder() / "voices";
    const fs::path defaultRoot = hub.homeFolder() / ".cache" / "sonvale" / "Models";
    CorvaneManager exact(CorvaneVariant::nano, folder, platform::ml::MLComputeUnits::cpuOnly, 0.0F, 1.0F);
    exact.initialize();
    ASSERT_TRUE(exact.isAvailable());
    EXPECT_TRUE(fs::exists(folder / Repo(Repo::corvaneNano).folderName() / "synthesizer_f2048.mlmodelc" / "model.mil"));
    EXPECT_TRUE(fs::exists(folder / "kokoro" / "G2PEncoder.mlmodelc"));
    EXPECT_TRUE(fs::exists(defaultRoot / "kokoro" / "G2PEncoder.mlmodelc"));
    EXPECT_TRUE(log.contains("Corvane nano ready \u2014 lexicon 2 entries, compute cpuOnly"));
    EXPECT_FALSE(log.containsFragment("English frontend load failed"));

    // Every word is in the lexicon: "həlo wɜld .", one chunk (the front end sets marks apart as words).
    // Without noise the audio is channel 0 of the means, each symbol held for its frames.
    const std::string phonemes = "h\u0259lo w\u025Cld .";
    const auto speech = exact.synthesize("Hello world.", 3);
    // The stand-in's frames hold their symbol's mean, and some designed means sit at full scale.
    testing::expectSpeechLevel(testing::levelOf(speech), 1.0F, 0.1);
    ASSERT_EQ(speech.size(), designedFrames(phonemes) * Design::hop);
    std::size_t frame = 0;
    for (const auto id : idsOf(phonemes)) {
        for (std::int64_t step = 0; step < Design::frames(id); ++step, ++frame) {
            const std::size_t middle = frame * Design::hop + Design::hop / 2;
            if (middle >= 120 && middle + 120 < speech.size()) {
                ASSERT_EQ(speech[middle], Design::mean(id, 0)) << "frame " << frame;
            }
        }
    }
    EXPECT_EQ(speech.front(), 0.0F);
    EXPECT_EQ(speech.back(), 0.0F);

    // The ready-made manager on the default root: noise changes the samples, not the lengths. A long text
    // is cut into chunks joined with their pauses.
    auto manager =
        CorvaneManager::downloadAndCreate(CorvaneVariant::nano, std::nullopt, platform::ml::MLComputeUnits::all);
    EXPECT_FLOAT_EQ(manager->noiseScale(), 0.667F);
    EXPECT_FLOAT_EQ(manager->speed(), 1.0F);
    const auto noisy = manager->synthesize("Hello world.", 3);
    testing::expectSpeechLevel(testing::levelOf(noisy), 1.0F, 0.1);
    ASSERT_EQ(noisy.size(), speech.size());
    EXPECT_NE(noisy, speech);
    std::string text, longPhonemes;
    for (int sentence = 0; sentence < 40; ++sentence) {
        text += sentence ? (sentence % 3 ? " hello world," : " hello world?") : "Hello world,";
        longPhonemes +=
            sentence ? (sentence % 3 ? " h\u0259lo w\u025Cld ," : " h\u0259lo w\u025Cld ?") : "h\u0259lo w\u025Cld ,";
    }
    const auto longSpeech = manager->synthesize(text, 11);
    EXPECT_EQ(longSpeech.size(), designedLength(longPhonemes));
    EXPECT_GT(PhonemeChunker::chunk(longPhonemes, 240, PhonemeChunker::defaultBoundaryPunctuation(), false).size(), 1u);
    keepForListening(longSpeech);

    // A second manager finds everything in place and downloads nothing.
    const auto before = hub.fetchedFiles().size();
    auto again = CorvaneManager::downloadAndCreate(CorvaneVariant::nano, folder, platform::ml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(again->synthesize("Hello world.", 3).size(), speech.size());
    EXPECT_EQ(hub.fetchedFiles().size(), before);
    ModelRegistry::setRepoOverrides({});
}

// A word outside the lexicon goes to the G2P stand-in, which spells each letter: every letter is spoken
// however long the word, past the decoder's steps and the encoder's input alike.
TEST(CorvaneEndToEnd, EveryLetterOfALongWordIsSpoken) {
    const testing::StandInHub hub(Repo::corvaneNano, writeRepository, testing::StandInHub::Home::temporary);
    ModelRegistry::setRepoOverrides({{Repo(Repo::kokoro).remotePath(), Repo(Repo::corvaneNano).remotePath()}});
    CorvaneManager manager(CorvaneVariant::nano, std::nullopt, platform::ml::MLComputeUnits::cpuOnly, 0.0F, 1.0F);
    manager.initialize();
    for (const std::size_t letters : {60u, 65u, 100u, 200u, 254u, 300u, 600u}) {
        SCOPED_TRACE(letters);
        const std::string word = g2pstandins::alphabetWord(letters);
        EXPECT_EQ(manager.synthesize("Hello " + word + " world.", 3).size(),
                  designedLength("h\u0259lo " + g2pstandins::englishStandInTranscription(word) + " w\u025Cld ."));
    }
    ModelRegistry::setRepoOverrides({});
}

} // namespace
} // namespace sonvale
