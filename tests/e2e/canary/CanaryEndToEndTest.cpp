#include "Sonvale/ASR/Canary/CanaryManager.hpp"

#include "asr-standins/CanaryStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"
#include "e2e/support/StandInHub.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/Model.hpp"
#include "support/AudioFixtures.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
namespace asr = standins::asr;

struct SpokenScript {
    asr::WordScript script;
    std::vector<std::string> words;
};

// Tone words in an order that does not repeat (a periodic order would let the windows' token streams
// match at the wrong place), three to five frames each with pauses of one or two, over `frames` frames;
// `dense` speech says one word a frame without pauses (frames − 9 words). `seed` chooses the order.
SpokenScript toneWordScript(int frames, bool dense = false, std::uint32_t seed = 2024) {
    const std::vector<std::string> units{"do", "re", "mi", "fa", "sol", "la", "si", "ut"};
    SpokenScript spoken{{{"", 2}}, {}};
    std::uint32_t state = seed;
    std::size_t previous = units.size();
    int total = 2;
    for (int k = 0; total + 7 < frames; ++k) {
        const std::size_t unit = previous = asr::nextAperiodicChoice(state, previous, units.size());
        const int length = dense ? 1 : 3 + k % 3, pause = dense ? 0 : 1 + (k / 3) % 2;
        spoken.script.push_back({units[unit], length});
        if (pause > 0)
            spoken.script.push_back({"", pause});
        spoken.words.push_back(units[unit]);
        total += length + pause;
    }
    return spoken;
}

void writeRepository(const fs::path &folder) {
    asr::writeCanaryRepository(folder);
}

// Words that begin inside the 3 s shared by windows w and w + 1 (frames 150 w + 150 … 150 w + 187).
int wordsInOverlap(const asr::WordScript &script, int window) {
    const auto expected = asr::expectedTranscript(script);
    int count = 0;
    for (const int frame : expected.frames)
        count += frame >= 150 * window + 150 && frame < 150 * window + 188 ? 1 : 0;
    return count;
}

TEST(CanaryEndToEnd, EveryPrecisionDownloadsItsStandInsAndTranscribesThreeWindows) {
    const SpokenScript spoken = toneWordScript(450);
    auto audio = asr::renderToneWords(spoken.script);
    ASSERT_LE(audio.size(), 576000U);
    audio.resize(576000, 0.0F); // 36 s: windows at 0, 12 and 24 s
    ASSERT_GE(wordsInOverlap(spoken.script, 0), 4);
    ASSERT_GE(wordsInOverlap(spoken.script, 1), 4);
    const std::string expected = asr::canaryStandInText(spoken.words);

    for (const auto precision : allCanaryPrecisions) {
        SCOPED_TRACE(std::string(rawValue(precision)));
        testing::StandInHub hub(Repo::canary1bV2, writeRepository);
        ASSERT_FALSE(fs::exists(hub.repositoryFolder()));
        const auto manager = CanaryManager::load(precision);
        const std::size_t fetched = hub.fetchedFiles().size();
        EXPECT_GT(fetched, 0U);
        EXPECT_TRUE(fs::exists(hub.repositoryFolder() / (CanaryModels::encoderName(precision) + ".mlmodelc")));
        EXPECT_EQ(manager->models().encoder->configuration().computeUnits,
                  precision == CanaryPrecision::int8 ? platform::ml::MLComputeUnits::cpuOnly
                                                     : platform::ml::MLComputeUnits::cpuAndNeuralEngine);

        EXPECT_EQ(manager->transcribe(audio), expected);

        // Present now: a second load fetches nothing.
        const std::size_t requests = hub.requestCount();
        const auto again = CanaryManager::load(precision);
        EXPECT_EQ(hub.requestCount(), requests);
        EXPECT_EQ(hub.fetchedFiles().size(), fetched);
    }
}

TEST(CanaryEndToEnd, AudioFileAndForcedDownloadOverALinkedFolder) {
    testing::StandInHub hub(Repo::canary1bV2, writeRepository);
    // The repository folder is a link to a folder of the user's: a forced download removes the link only.
    const fs::path elsewhere = hub.homeFolder() / "kept";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "keep.txt") << "mine";
    fs::create_directories(hub.repositoryFolder().parent_path());
    fs::create_directory_symlink(elsewhere, hub.repositoryFolder());
    const fs::path folder = CanaryModels::download(CanaryPrecision::fp16, true);
    EXPECT_EQ(folder, hub.repositoryFolder());
    EXPECT_FALSE(fs::is_symlink(folder));
    EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
    EXPECT_TRUE(CanaryModels::modelsExist(folder, CanaryPrecision::fp16));

    const SpokenScript spoken = toneWordScript(120);
    const fs::path wav = hub.homeFolder() / "words.wav";
    testing::writeFloatWav(wav, 16000, 1, asr::renderToneWords(spoken.script));
    const CanaryManager manager(CanaryModels::load(folder, CanaryPrecision::fp16),
                                {16053, 7, 4, 16, 64, 64, 5, 9, 11, 13});
    EXPECT_EQ(manager.transcribe(wav), asr::canaryStandInText(spoken.words));
}

TEST(CanaryEndToEnd, PackagedModelsAreCompiledForTheLoad) {
    testing::TemporaryDirectory folder;
    asr::writeCanaryRepository(folder.path(), {.packagedFp16 = true});
    EXPECT_FALSE(CanaryModels::modelsExist(folder.path(), CanaryPrecision::fp16));
    const SpokenScript spoken = toneWordScript(100);
    const CanaryManager manager(CanaryModels::load(folder.path(), CanaryPrecision::fp16),
                                {16053, 7, 4, 16, 64, 64, 5, 9, 11, 13});
    EXPECT_EQ(manager.transcribe(asr::renderToneWords(spoken.script)), asr::canaryStandInText(spoken.words));
    // The compiled copies were temporary.
    EXPECT_FALSE(fs::exists(folder / "Encoder.mlmodelc"));
    EXPECT_FALSE(fs::exists(folder / "Decoder.mlmodelc"));
}

// Dense speech, one-frame words back to back: a window holds more words than the decoder's input has
// room for after the prompt (118), in one window (14.5 s) and in each of two (24 s); all come out.
TEST(CanaryEndToEnd, DenseSpeechKeepsEveryWordOfAWindow) {
    testing::StandInHub hub(Repo::canary1bV2, writeRepository);
    const auto manager = CanaryManager::load(CanaryPrecision::fp16);
    for (const int frames : {190, 310}) {
        const SpokenScript spoken = toneWordScript(frames, true);
        ASSERT_GT(spoken.words.size(), 118U);
        EXPECT_EQ(manager->transcribe(asr::renderToneWords(spoken.script)), asr::canaryStandInText(spoken.words))
            << spoken.words.size() << " words";
    }
}

// Dense speech at every length from the decoder's room after the prompt (118 tokens) to twice it, in two
// orders of words: up to 185 words in one window, then over two. A window that fills the decoder is split
// on the encoder's frames, so no half hears nothing: every word comes back, in order.
TEST(CanaryEndToEnd, DenseSpeechOfEveryLengthUpToTwiceTheDecoderKeepsEveryWord) {
    testing::StandInHub hub(Repo::canary1bV2, writeRepository);
    const auto manager = CanaryManager::load(CanaryPrecision::fp16);
    for (const std::uint32_t seed : {2024U, 7U})
        for (std::size_t words = 118; words <= 236; ++words) {
            const SpokenScript spoken = toneWordScript(static_cast<int>(words) + 9, true, seed);
            ASSERT_EQ(spoken.words.size(), words);
            EXPECT_EQ(manager->transcribe(asr::renderToneWords(spoken.script)), asr::canaryStandInText(spoken.words))
                << words << " words in order " << seed;
        }
}

} // namespace
} // namespace sonvale
