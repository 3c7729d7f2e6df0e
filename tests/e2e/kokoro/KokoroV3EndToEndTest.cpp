#include "Sonvale/Catalogue/ScopedEnvironment.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneManager.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneSynthesisResult.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3Pipeline.hpp"
#include "e2e/support/AudioLevelChecks.hpp"
#include "e2e/support/KokoroV3Hub.hpp"
#include "kokoro-standins/KokoroStageStandIns.hpp"
#include "kokoro-standins/KokoroV3StandIns.hpp"
#include "support/AudioFixtures.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace sonvale {
namespace {
namespace kokoro_v3_end_to_end_test {

namespace fs = std::filesystem;
constexpr std::size_t kSamplesPerFrame = 600;
constexpr double kSampleRate = 24000.0;
// Samples left out at each end of a segment: the source's phase blends into the neighbour's pitch there.
constexpr std::size_t kBorder = 300;

struct Case {
    std::string label;
    std::vector<std::int32_t> ids;
    bool fast;
    std::string encoder;
    float peakPerLoudness; // the generator's tanh(sin φ) or the base vocoder's sine
};

std::vector<std::int32_t> repeatedVowels() {
    std::vector<std::int32_t> ids{0};
    for (int round = 0; round < 10; ++round)
        for (std::int32_t id = 1; id <= 7; ++id)
            ids.push_back(id);
    ids.push_back(0);
    return ids;
}

// Each id's stretch of the samples holds its sound's pitch and loudness (silence for a silent sound).
void expectSpokenPhonemes(const Case &c, const std::vector<float> &samples,
                          const std::vector<std::int32_t> &predictedDurations, std::int64_t acousticFrames) {
    const auto &sounds = kokorostandins::phonemeSounds();
    ASSERT_EQ(predictedDurations.size(), c.ids.size());
    std::size_t frames = 0;
    for (std::size_t i = 0; i < c.ids.size(); ++i) {
        EXPECT_EQ(predictedDurations[i], sounds[static_cast<std::size_t>(c.ids[i])].frames) << i;
        frames += static_cast<std::size_t>(predictedDurations[i]);
    }
    EXPECT_EQ(acousticFrames, static_cast<std::int64_t>(frames));
    ASSERT_EQ(samples.size(), frames * kSamplesPerFrame);

    std::size_t start = 0;
    for (const std::int32_t id : c.ids) {
        const auto &sound = sounds[static_cast<std::size_t>(id)];
        const std::size_t length = static_cast<std::size_t>(sound.frames) * kSamplesPerFrame;
        const float *segment = samples.data() + start;
        start += length;
        SCOPED_TRACE("id " + std::to_string(id) + " ending at sample " + std::to_string(start));
        const float peak = std::abs(*std::max_element(segment + kBorder, segment + length - kBorder,
                                                      [](float a, float b) { return std::abs(a) < std::abs(b); }));
        if (sound.loudness == 0) {
            EXPECT_LT(peak, 1e-3F);
            continue;
        }
        EXPECT_NEAR(peak, c.peakPerLoudness * sound.loudness, 0.03F);
        EXPECT_NEAR(testing::autocorrelationPitch(segment + kBorder, length - 2 * kBorder, kSampleRate), sound.pitchHz,
                    0.02 * sound.pitchHz);
    }
}

const std::vector<Case> &pathCases() {
    static const std::vector<Case> cases{
        // 11 ids, 41 frames: the 32-token encoder, the 120-frame decoder and the generator.
        {"fast", {0, 1, 11, 2, 6, 3, 11, 4, 8, 5, 0}, true, "Albert_32", static_cast<float>(std::tanh(1.0))},
        // 72 ids, 304 frames: beyond every bucket, so the base encoder, noise, vocoder and tail.
        {"base", repeatedVowels(), false, "Albert", 1.0F},
    };
    return cases;
}

fs::path artefact(const std::string &name) {
    return fs::path(SONVALE_BINARY_DIR) / "tests" / "e2e" / "kokoro" / name;
}

TEST(KokoroV3EndToEnd, BothPathsSpeakEachPhonemeAtItsPitch) {
    const testing::TemporaryDirectory root;
    kokorostandins::writeV3StandIns(root.path());
    KokoroAneV3Pipeline pipeline(root / "base", root / "fast", root / "decoder");
    std::vector<float> style(256);
    for (std::size_t i = 0; i < style.size(); ++i)
        style[i] = static_cast<float>(i % 17) / 17.0F;

    for (const Case &c : pathCases()) {
        SCOPED_TRACE(c.label);
        const auto result = pipeline.synthesize(c.ids, style, 1.0F);
        testing::writeFloatWav(artefact("kokoro-v3-standin-" + c.label + ".wav"), 24000, 1, result.samples);
        EXPECT_EQ(result.usedFastVocoder, c.fast);
        EXPECT_TRUE(result.timings.count(c.encoder));
        EXPECT_EQ(result.timings.count("NativeSource"), c.fast ? 1U : 0U);
        expectSpokenPhonemes(c, result.samples, result.predictedDurations, result.acousticFrames);
    }
}

// An English v3 store in an empty models folder: the pinned asset set comes from the loopback hub, the
// runtime loads the stand-ins, and the default voice's row drives both paths. The ids are looked up in
// the downloaded vocabulary from the phonemes of the stand-ins' sound table.
TEST(KokoroV3EndToEnd, StoreFromAnEmptyFolderThroughTheHubSpeaksBothPaths) {
    testing::KokoroV3Hub hub;
    const testing::TemporaryDirectory models;

    KokoroAneModelStore store(models.path(), KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::english, {},
                              KokoroAneVersion::v3);
    store.loadIfNeeded();
    const auto vocab = store.vocabulary();
    const auto voice = store.voicePack("af_heart");
    const auto &sounds = kokorostandins::phonemeSounds();
    for (const Case &c : pathCases()) {
        SCOPED_TRACE(c.label);
        std::vector<std::int32_t> ids{0};
        for (std::size_t i = 1; i + 1 < c.ids.size(); ++i)
            ids.push_back(vocab->id(sounds[static_cast<std::size_t>(c.ids[i])].phoneme).value_or(-1));
        ids.push_back(0);
        ASSERT_EQ(ids, c.ids);
        const auto style = voice->slice(static_cast<std::int64_t>(ids.size()) - 2);
        const auto result = store.synthesizeV3(ids, style.styleS, style.styleTimbre, 1.0F);
        testing::writeFloatWav(artefact("kokoro-v3-store-" + c.label + ".wav"), 24000, 1, result.samples);
        EXPECT_EQ(result.usedFastVocoder, c.fast);
        EXPECT_GT(c.fast ? result.timings.decoder : result.timings.tail, 0);
        expectSpokenPhonemes(c, result.samples, result.predictedDurations, result.acousticFrames);
    }
}

// A v3 English manager from text to WAV: an empty store and cache root, the asset set from the loopback
// hub, the runtime running the stand-ins. The hub has no English lexicon, so the words come from the
// custom lexicon, spelled in the phonemes of the stand-ins' sound table.
TEST(KokoroV3EndToEnd, ManagerSpeaksTextThroughBothPaths) {
    testing::KokoroV3Hub hub;
    const testing::TemporaryDirectory home;
    const testing::ScopedEnvironment homeVariable("HOME", home.path().string());
    const testing::TemporaryDirectory models;
    KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, models.path(), std::nullopt, nullptr,
                             KokoroAneVersion::v3);
    std::string longWord;
    for (int round = 0; round < 10; ++round)
        longWord += "aeioubd";
    manager.setEnglishCustomLexicon({{"alpha", "a"}, {"echo", "ebi"}, {"omega", "oku"}, {"long", longWord}});
    const std::map<std::string, std::pair<std::string, std::string>> texts{{"fast", {"Alpha echo omega", "a ebi oku"}},
                                                                           {"base", {"long", longWord}}};

    for (const Case &c : pathCases()) {
        SCOPED_TRACE(c.label);
        const auto &[text, phonemes] = texts.at(c.label);
        const auto result = manager.synthesizeDetailed(text);
        testing::expectSpeechLevel(testing::levelOf(result.samples));
        EXPECT_EQ(result.phonemes, phonemes);
        EXPECT_EQ(result.inputIds, c.ids);
        EXPECT_EQ(result.usedFastVocoder, c.fast);
        EXPECT_GT(c.fast ? result.timings.decoder : result.timings.tail, 0);
        expectSpokenPhonemes(c, result.samples, result.predictedDurations, result.acousticFrames);

        const auto wav = manager.synthesize(text);
        EXPECT_EQ(wav.size(), 44 + 2 * result.samples.size());
        const fs::path file = fs::path(SONVALE_BINARY_DIR) / "tts-e2e" / ("kokoro-v3-en-" + c.label + ".wav");
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char *>(wav.data()), static_cast<std::streamsize>(wav.size()));
    }
    EXPECT_TRUE(manager.isAvailable());
}

} // namespace kokoro_v3_end_to_end_test
} // namespace
} // namespace sonvale
