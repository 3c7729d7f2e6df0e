#include "Sonvale/Catalogue/ScopedEnvironment.hpp"
#include "Sonvale/TTS/G2P/G2PModel.hpp"
#include "Sonvale/TTS/G2P/MultilingualG2PModel.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneManager.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneSynthesisResult.hpp"
#include "e2e/support/AudioLevelChecks.hpp"
#include "e2e/support/KokoroV3Hub.hpp"
#include "e2e/support/StandInHub.hpp"
#include "kokoro-standins/KokoroRealSizeStandIns.hpp"
#include "kokoro-standins/KokoroStageStandIns.hpp"
#include "kokoro-standins/KokoroStandInRepository.hpp"
#include "kokoro-standins/KokoroV3Repository.hpp"
#include "support/AudioFixtures.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numeric>

namespace sonvale {
namespace {
namespace kokoro_languages_e2e {

namespace fs = std::filesystem;
constexpr std::size_t kSamplesPerFrame = 600;
constexpr double kSampleRate = 24000.0;

// The stand-in repository, generated once for every test of this binary and copied into each hub.
void copySharedRepository(const fs::path &folder) {
    static const testing::TemporaryDirectory shared;
    static const bool written = [] {
        kokorostandins::writeRepository(shared.path());
        return true;
    }();
    (void)written;
    fs::copy(shared.path(), folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// The ids of the stand-ins' sound table for each scalar of the phoneme string (scalars the table lacks
// are dropped), between the boundaries.
std::vector<std::int32_t> standInIds(const std::string &phonemes) {
    const auto &sounds = kokorostandins::phonemeSounds();
    std::vector<std::int32_t> ids{0};
    for (std::size_t at = 0; at < phonemes.size();) {
        std::size_t end = at + 1;
        while (end < phonemes.size() && (static_cast<unsigned char>(phonemes[end]) & 0xC0) == 0x80)
            ++end;
        const std::string scalar = phonemes.substr(at, end - at);
        for (std::size_t id = 1; id < sounds.size(); ++id)
            if (sounds[id].phoneme == scalar)
                ids.push_back(static_cast<std::int32_t>(id));
        at = end;
    }
    ids.push_back(0);
    return ids;
}

// Keeps the WAV as build/tts-e2e/<name>, checks its header (RIFF, PCM, 24 kHz, 16-bit mono) and returns
// its samples.
std::vector<float> keepWav(const std::vector<std::uint8_t> &wav, const std::string &name) {
    const fs::path artefact = fs::path(SONVALE_BINARY_DIR) / "tts-e2e" / name;
    fs::create_directories(artefact.parent_path());
    std::ofstream(artefact, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(wav.data()), static_cast<std::streamsize>(wav.size()));
    EXPECT_GT(wav.size(), 44u);
    if (wav.size() <= 44)
        return {};
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(wav[20] | (wav[21] << 8), 1);
    EXPECT_EQ(wav[22] | (wav[23] << 8), 1);
    EXPECT_EQ(wav[24] | (wav[25] << 8) | (wav[26] << 16), 24000);
    EXPECT_EQ(wav[34] | (wav[35] << 8), 16);
    std::vector<float> samples;
    for (std::size_t at = 44; at + 1 < wav.size(); at += 2)
        samples.push_back(static_cast<float>(static_cast<std::int16_t>(wav[at] | (wav[at + 1] << 8))) / 32767.0F);
    return samples;
}

// How a back-end's audio is compared with the sound table: samples left out at each end of a segment
// (where a source blends into its neighbour's pitch) and the peak per unit of loudness.
struct Reading {
    std::size_t border = 0;
    float peakPerLoudness = 1.0F;
};

// Each id lasts its stand-in length, 600 samples per frame, one after another without a gap: a voiced id
// at its pitch (within 2%) and loudness, a silent one (pauses, boundaries) silent.
void expectSegmentsFollowTheIds(const std::vector<float> &samples, const KokoroAneSynthesisResult &result,
                                const Reading reading = {}) {
    const auto &sounds = kokorostandins::phonemeSounds();
    const auto &ids = result.inputIds;
    ASSERT_EQ(result.predictedDurations.size(), ids.size());
    for (std::size_t index = 0; index < ids.size(); ++index)
        EXPECT_EQ(result.predictedDurations[index], sounds.at(static_cast<std::size_t>(ids[index])).frames) << index;
    const auto frames = std::accumulate(result.predictedDurations.begin(), result.predictedDurations.end(), 0LL);
    EXPECT_EQ(result.acousticFrames, frames);
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(frames) * kSamplesPerFrame);

    std::size_t start = 0;
    for (const std::int32_t id : ids) {
        const auto &sound = sounds[static_cast<std::size_t>(id)];
        const std::size_t length = static_cast<std::size_t>(sound.frames) * kSamplesPerFrame;
        const float *segment = samples.data() + start + reading.border;
        const std::size_t inner = length - 2 * reading.border;
        SCOPED_TRACE("id " + std::to_string(id) + " (" + sound.phoneme + ") at sample " + std::to_string(start));
        start += length;
        float peak = 0;
        for (std::size_t n = 0; n < inner; ++n)
            peak = std::max(peak, std::abs(segment[n]));
        if (sound.loudness == 0) {
            EXPECT_LT(peak, 1e-3F);
            continue;
        }
        EXPECT_NEAR(peak, reading.peakPerLoudness * sound.loudness, reading.border == 0 ? 0.02F : 0.03F);
        EXPECT_NEAR(testing::autocorrelationPitch(segment, inner, kSampleRate), sound.pitchHz, 0.02 * sound.pitchHz);
    }
}

// Drops the process-wide grapheme-to-phoneme models, which keep the files of the hub that loaded them.
void resetSharedConverters() {
    G2PModel::shared().resetForTesting();
    MultilingualG2PModel::shared().resetForTesting();
}

struct LanguageCase {
    KokoroAneVariant variant;
    std::string language;
    std::string text;
};

TEST(KokoroLanguagesEndToEnd, EveryStagedVariantSpeaksItsPhonemesFromAnEmptyStore) {
    const testing::ScopedEnvironment ci("CI", std::nullopt);
    const std::vector<LanguageCase> cases{
        {KokoroAneVariant::english, "en", "Hello, hello."},           {KokoroAneVariant::spanish, "es", "Hola, hola."},
        {KokoroAneVariant::french, "fr", "Bonjour, bonjour."},        {KokoroAneVariant::mandarin, "zh", "行长好。"},
        {KokoroAneVariant::japanese, "ja", "私は日本語を話します。"},
    };
    for (const LanguageCase &c : cases) {
        SCOPED_TRACE(c.language);
        resetSharedConverters();
        const testing::StandInHub hub(Repo::kokoroAne, copySharedRepository, testing::StandInHub::Home::temporary);
        {
            KokoroAneManager manager(c.variant);
            manager.initialize();
            const auto result = manager.synthesizeDetailed(c.text);
            testing::expectSpeechLevel(testing::levelOf(result.samples));
            EXPECT_EQ(result.inputIds, standInIds(result.phonemes)) << result.phonemes;
            // Every language's phonemes are voiced somewhere.
            EXPECT_TRUE(std::any_of(result.inputIds.begin(), result.inputIds.end(), [](std::int32_t id) {
                return kokorostandins::phonemeSounds()[static_cast<std::size_t>(id)].loudness > 0;
            })) << result.phonemes;
            const auto samples = keepWav(manager.synthesize(c.text), "kokoro-" + c.language + "-staged.wav");
            expectSegmentsFollowTheIds(samples, result);
        }
        // A second run over the filled store and cache asks the hub for nothing.
        const std::size_t requests = hub.requestCount();
        KokoroAneManager again(c.variant);
        again.initialize();
        EXPECT_GT(again.synthesize(c.text).size(), 44u);
        EXPECT_EQ(hub.requestCount(), requests);
    }
    resetSharedConverters();
}

// The v3 back-end from an empty models folder and cache root: the pinned set and the converters' side files
// from the loopback hub, fetched by the first synthesis. The v3 hub has no English neural model, so the
// English text keeps to the word of its lexicon.
TEST(KokoroLanguagesEndToEnd, EveryV3LanguageSpeaksItsPhonemesFromAnEmptyStore) {
    const testing::ScopedEnvironment ci("CI", std::nullopt);
    const std::vector<LanguageCase> cases{
        {KokoroAneVariant::english, "en", "Hello, hello."},
        {KokoroAneVariant::mandarin, "zh", "行长好。"},
        {KokoroAneVariant::japanese, "ja", "私は日本語を話します。"},
    };
    for (const LanguageCase &c : cases) {
        SCOPED_TRACE(c.language);
        resetSharedConverters();
        testing::KokoroV3Hub hub;
        const testing::TemporaryDirectory home, models;
        const testing::ScopedEnvironment homeVariable("HOME", home.path().string());
        const auto makeManager = [&] {
            auto manager = std::make_unique<KokoroAneManager>(c.variant, std::nullopt, models.path(), std::nullopt,
                                                              nullptr, KokoroAneVersion::v3);
            return manager;
        };
        {
            const auto manager = makeManager();
            const auto result = manager->synthesizeDetailed(c.text);
            testing::expectSpeechLevel(testing::levelOf(result.samples));
            EXPECT_EQ(result.inputIds, standInIds(result.phonemes)) << result.phonemes;
            const auto samples = keepWav(manager->synthesize(c.text), "kokoro-" + c.language + "-v3.wav");
            // The generator's voiced stretches are tanh(sin φ), the base vocoder's plain sines.
            const Reading reading{300, result.usedFastVocoder ? static_cast<float>(std::tanh(1.0)) : 1.0F};
            expectSegmentsFollowTheIds(samples, result, reading);
        }
        const std::size_t requests = hub.requestCount();
        EXPECT_GT(makeManager()->synthesize(c.text).size(), 44u);
        EXPECT_EQ(hub.requestCount(), requests);
    }
    resetSharedConverters();
}

// More than 510 phonemes run as several chunks, joined without a gap, and the result reports the
// whole phoneme string.
TEST(KokoroLanguagesEndToEnd, LongTextIsJoinedWithoutGaps) {
    const testing::ScopedEnvironment ci("CI", std::nullopt);
    resetSharedConverters();
    const testing::StandInHub hub(Repo::kokoroAne, copySharedRepository, testing::StandInHub::Home::temporary);
    KokoroAneManager manager(KokoroAneVariant::english);
    manager.setEnglishCustomLexicon({{"alpha", "aləmˈO"}, {"echo", "ebiIz"}});
    manager.initialize();
    std::string text, phonemes;
    for (int sentence = 0; sentence < 45; ++sentence) {
        text += sentence == 0 ? "Alpha echo alpha." : " Alpha echo alpha.";
        phonemes += sentence == 0 ? "aləmˈO ebiIz aləmˈO." : " aləmˈO ebiIz aləmˈO.";
    }
    ASSERT_GT(phonemes.size(), 900u);

    const auto result = manager.synthesizeDetailed(text);
    EXPECT_EQ(result.phonemes, phonemes);
    const auto boundaries = std::count(result.inputIds.begin(), result.inputIds.end(), 0);
    EXPECT_GE(boundaries, 4) << "one chunk";
    EXPECT_EQ(boundaries % 2, 0);
    // The phoneme ids of every chunk, boundaries left out, are those of the whole string.
    std::vector<std::int32_t> spoken, expected;
    std::copy_if(result.inputIds.begin(), result.inputIds.end(), std::back_inserter(spoken),
                 [](std::int32_t id) { return id != 0; });
    const auto whole = standInIds(phonemes);
    std::copy_if(whole.begin(), whole.end(), std::back_inserter(expected), [&](std::int32_t id) {
        return id != 0 && kokorostandins::phonemeSounds()[static_cast<std::size_t>(id)].phoneme != " ";
    });
    spoken.erase(std::remove_if(spoken.begin(), spoken.end(),
                                [](std::int32_t id) {
                                    return kokorostandins::phonemeSounds()[static_cast<std::size_t>(id)].phoneme == " ";
                                }),
                 spoken.end());
    EXPECT_EQ(spoken, expected);
    expectSegmentsFollowTheIds(result.samples, result);
    resetSharedConverters();
}

// Voices loaded at start-up stay on disk: after a cleanup the next synthesis loads again without a request.
TEST(KokoroLanguagesEndToEnd, PreloadedVoicesNeedNoRequestAfterCleanup) {
    const testing::ScopedEnvironment ci("CI", std::nullopt);
    resetSharedConverters();
    const testing::StandInHub hub(Repo::kokoroAne, copySharedRepository, testing::StandInHub::Home::temporary);
    KokoroAneManager manager(KokoroAneVariant::english);
    manager.initialize(std::vector<std::string>{"af_heart", "af_bella"});
    const std::size_t requests = hub.requestCount();
    manager.cleanup();
    for (const char *voice : {"af_bella", "af_heart"}) {
        const auto result = manager.synthesizeDetailed("Hello.", std::string(voice));
        EXPECT_GT(result.samples.size(), 0u) << voice;
    }
    EXPECT_EQ(hub.requestCount(), requests);
    resetSharedConverters();
}

// A French word the lexicon lacks goes to the multilingual model, downloaded from the hub with the pack; the
// stand-in model echoes the word's letters, which the converter then stresses like any French word.
TEST(KokoroLanguagesEndToEnd, FrenchWordsOutsideTheLexiconComeFromTheMultilingualModel) {
    const testing::ScopedEnvironment ci("CI", std::nullopt);
    resetSharedConverters();
    const testing::StandInHub hub(Repo::kokoroAne, copySharedRepository, testing::StandInHub::Home::temporary);
    KokoroAneManager manager(KokoroAneVariant::french);
    manager.initialize();
    const auto fetched = hub.fetchedFiles();
    EXPECT_TRUE(std::any_of(fetched.begin(), fetched.end(),
                            [](const std::string &path) { return path.starts_with("MultilingualG2PDecoder"); }));

    EXPECT_EQ(manager.synthesizeDetailed("Bonjour.").phonemes, "bɔ̃ʒˈuʁ.");
    const auto result = manager.synthesizeDetailed("Bonjour, lune.");
    EXPECT_EQ(result.phonemes, "bɔ̃ʒˈuʁ, lunˈe.");
    EXPECT_EQ(result.inputIds, standInIds(result.phonemes));
    resetSharedConverters();
}

// Bytes of every file below `folder`.
std::uintmax_t bytesBelow(const fs::path &folder) {
    std::uintmax_t total = 0;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            total += entry.file_size();
    return total;
}

// The real-size copies come down the same road as the stand-ins and speak the same segments: the staged
// chain from the loopback hub with the English folder's seven stages at their real sizes, and the v3 set
// with real-size base, text encoder, decoder and generator models, on its fast path (a short sentence) and
// on the base path (more tokens and frames than the largest buckets).
TEST(KokoroLanguagesEndToEnd, RealSizeCopiesSpeakOnBothBackEnds) {
    const testing::ScopedEnvironment ci("CI", std::nullopt);
    resetSharedConverters();
    {
        const testing::StandInHub hub(
            Repo::kokoroAne,
            [](const fs::path &folder) {
                copySharedRepository(folder);
                for (const std::string &stem : kokorostandins::stageStems())
                    fs::remove_all(folder / "ANE" / (stem + ".mlmodelc"));
                kokorostandins::writeRealSizeStages(folder / "ANE", [](const std::string &) { return false; });
            },
            testing::StandInHub::Home::temporary);
        KokoroAneManager manager(KokoroAneVariant::english);
        manager.initialize();
        const auto result = manager.synthesizeDetailed("Hello, hello.");
        EXPECT_EQ(result.inputIds, standInIds(result.phonemes)) << result.phonemes;
        expectSegmentsFollowTheIds(result.samples, result);
        // Tens of millions of weights came down, not the stand-ins' few.
        EXPECT_GT(bytesBelow(std::getenv("HOME")), 100'000'000u);
    }
    resetSharedConverters();

    const testing::TemporaryDirectory scratch, home, models;
    const auto repository = kokorostandins::buildV3Repository(
        scratch.path(), Repo(Repo::kokoroAne).remotePath(),
        [](const fs::path &root) { kokorostandins::writeRealSizeV3(root); }, true);
    fs::remove_all(scratch.path());
    testing::KokoroV3Hub hub(repository);
    const testing::ScopedEnvironment homeVariable("HOME", home.path().string());
    KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, models.path(), std::nullopt, nullptr,
                             KokoroAneVersion::v3);
    const auto fast = manager.synthesizeDetailed("Hello, hello.");
    EXPECT_TRUE(fast.usedFastVocoder);
    EXPECT_EQ(fast.inputIds, standInIds(fast.phonemes)) << fast.phonemes;
    expectSegmentsFollowTheIds(fast.samples, fast, {300, static_cast<float>(std::tanh(1.0))});
    std::string phonemes;
    for (int word = 0; word < 12; ++word)
        phonemes += "aləmˈO ";
    const auto base = manager.synthesizeFromPhonemesDetailed(phonemes);
    EXPECT_FALSE(base.usedFastVocoder);
    EXPECT_GT(base.inputIds.size(), 64u);
    expectSegmentsFollowTheIds(base.samples, base, {300, 1.0F});
    EXPECT_GT(bytesBelow(models.path()), 100'000'000u);
    resetSharedConverters();
}

} // namespace kokoro_languages_e2e
} // namespace
} // namespace sonvale
