#include "Sonvale/Catalogue/ScopedEnvironment.hpp"
#include "Sonvale/TTS/G2P/G2PModel.hpp"
#include "Sonvale/TTS/G2P/MultilingualG2PModel.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneManager.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "e2e/support/AudioLevelChecks.hpp"
#include "e2e/support/StandInHub.hpp"
#include "kokoro-standins/KokoroStageStandIns.hpp"
#include "kokoro-standins/KokoroStandInRepository.hpp"
#include "support/AudioFixtures.hpp"
#include "support/FileContents.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
// At 24000 samples a second a frame of 600 samples lasts 25 ms, so 40 frames make one second.
constexpr std::size_t kSamplesPerFrame = 600;
constexpr double kSampleRate = 24000.0;

// Points HOME at a fresh folder for as long as the object lives. The tests declare it first, so it
// is destroyed last and HOME stays redirected while the hub and the manager shut down.
class HomeFolder {
public:
    HomeFolder() {
        // The old value is copied before setenv runs, because the pointer from getenv may no
        // longer hold it afterwards. A null pointer leaves previous_ empty.
        if (const char *old = std::getenv("HOME"))
            previous_ = old;
        ::setenv("HOME", folder_.path().c_str(), 1);
    }
    // An empty previous_ means HOME was not set at all, which differs from being set to an empty
    // string, so the variable is removed again. The destructor body runs before the members are
    // destroyed, so HOME no longer names the folder when folder_ goes.
    ~HomeFolder() { previous_ ? ::setenv("HOME", previous_->c_str(), 1) : ::unsetenv("HOME"); }

private:
    testing::TemporaryDirectory folder_;
    std::optional<std::string> previous_;
};

// Each input id sounds for its stand-in length at its pitch and loudness, one after another.
void expectSegmentsFollowTheIds(const KokoroAneSynthesisResult &result, const std::vector<std::int32_t> &ids) {
    const auto &sounds = kokorostandins::phonemeSounds();
    // The sizes must agree before the loop indexes both lists. A failed ASSERT leaves this helper
    // only; the calling test carries on.
    ASSERT_EQ(result.predictedDurations.size(), ids.size());
    std::size_t frames = 0;
    for (std::size_t index = 0; index < ids.size(); ++index) {
        EXPECT_EQ(result.predictedDurations[index], sounds[ids[index]].frames) << index;
        frames += static_cast<std::size_t>(result.predictedDurations[index]);
    }
    EXPECT_EQ(result.acousticFrames, static_cast<std::int64_t>(frames));
    // The loop below reads through a raw pointer, so the sample count has to match exactly. Ids of
    // 3 and 5 frames, for example, need 8 * 600 = 4800 samples.
    ASSERT_EQ(result.samples.size(), frames * kSamplesPerFrame);

    std::size_t start = 0;
    for (std::size_t index = 0; index < ids.size(); ++index) {
        const auto &sound = sounds[ids[index]];
        const std::size_t length = static_cast<std::size_t>(sound.frames) * kSamplesPerFrame;
        // Here start counts frames, not samples: a segment starting at frame 5 begins at sample
        // 3000.
        const float *segment = result.samples.data() + start * kSamplesPerFrame;
        SCOPED_TRACE("id " + std::to_string(ids[index]) + " at frame " + std::to_string(start));
        float peak = 0;
        for (std::size_t n = 0; n < length; ++n)
            peak = std::max(peak, std::abs(segment[n]));
        // A silent sound has no pitch to measure, so its peak is merely held near zero. For the
        // others the pitch may be off by 2 percent: 200 Hz passes from 196 to 204.
        if (sound.loudness == 0) {
            EXPECT_LT(peak, 1e-3F);
        } else {
            EXPECT_NEAR(peak, sound.loudness, 0.02F);
            EXPECT_NEAR(testing::autocorrelationPitch(segment, length, kSampleRate), sound.pitchHz,
                        0.02 * sound.pitchHz);
        }
        start += static_cast<std::size_t>(sound.frames);
    }
}

TEST(KokoroSynthesisEndToEnd, StandInChainSpeaksEachPhonemeAtItsPitch) {
    const HomeFolder home;
    const testing::StandInHub hub(Repo::kokoroAne, kokorostandins::writeRepository);
    KokoroAneModelStore store(std::nullopt, KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::english);
    store.loadIfNeeded();
    ASSERT_TRUE(store.isLoaded());

    const std::string phonemes = "ba ti.ko, deu";
    const auto ids = store.vocabulary()->encode(phonemes);
    // The style is chosen by the length of the phoneme string, so it has to come from the same
    // string that was encoded into the ids.
    const auto style = store.voicePack("af_heart")->slice(KokoroAneVocab::phonemeLength(phonemes));
    const auto result = KokoroAneSynthesizer::synthesize(ids, style.styleS, style.styleTimbre, 1.0F, store);
    // Saved ahead of the checks, so a run that fails them still leaves its sound to listen to.
    testing::writeFloatWav(fs::path(SONVALE_BINARY_DIR) / "tests" / "e2e" / "kokoro" / "kokoro-standin-synthesis.wav",
                           24000, 1, result.samples);

    expectSegmentsFollowTheIds(result, ids);
    for (const double milliseconds :
         {result.timings.albert, result.timings.postAlbert, result.timings.alignment, result.timings.prosody,
          result.timings.noise, result.timings.vocoder, result.timings.tail})
        EXPECT_GT(milliseconds, 0.0);
}

// The stand-in repository with the hand-written English lexicon in place of its one-word lexicon.
void writeEnglishRepository(const fs::path &folder) {
    kokorostandins::writeRepository(folder);
    // Comes after writeRepository so that this lexicon replaces the one written there. The
    // temporary stream closes at the end of the statement, so the file is complete when the
    // function returns.
    std::ofstream(folder / "us_lexicon_cache.json", std::ios::binary | std::ios::trunc)
        << *testing::readFile(SONVALE_SOURCE_DIR "/tests/Sonvale/TTS/KokoroAne/us_lexicon_cache.json");
}

// The 16-bit samples of a mono WAV file of 44 header bytes, as floats.
std::vector<float> wavSamples(const std::vector<std::uint8_t> &wav) {
    std::vector<float> samples;
    // Reads two bytes at a time, low byte first: FF 7F gives 32767 and so 1.0. The bound on at + 1
    // leaves out an odd last byte, and input no longer than the header gives an empty list.
    for (std::size_t at = 44; at + 1 < wav.size(); at += 2)
        samples.push_back(static_cast<float>(static_cast<std::int16_t>(wav[at] | (wav[at + 1] << 8))) / 32767.0F);
    return samples;
}

TEST(KokoroSynthesisEndToEnd, EnglishManagerSpeaksASentenceAsWav) {
    const HomeFolder home;
    const testing::ScopedEnvironment ci("CI", std::nullopt);
    const testing::StandInHub hub(Repo::kokoroAne, writeEnglishRepository);
    // The shared model outlives a single test. It is reset before the manager is set up, and again
    // at the end, so that what it loaded under one temporary HOME and hub is not carried into
    // another test.
    G2PModel::shared().resetForTesting();
    KokoroAneManager manager(KokoroAneVariant::english);
    manager.initialize();

    // "Bob's" takes the possessive ending, "odd" is not in the lexicon and goes to the neural stand-in.
    const std::string text = "Kate sat at Bob's desk, a bit odder.";
    const auto wav = manager.synthesize(text);
    const auto result = manager.synthesizeDetailed(text);
    testing::expectSpeechLevel(testing::levelOf(result.samples));
    testing::expectSpeechLevel(testing::levelOfWav(wav));
    EXPECT_EQ(result.phonemes, "keit sat at bobz desk, a bit ɒddɛɹ.");
    // The sentence has no digits to spell out, so normalising must hand it back unchanged.
    EXPECT_EQ(result.normalizedText, std::optional<std::string>(text));

    const fs::path artefact = fs::path(SONVALE_BINARY_DIR) / "tts-e2e" / "kokoro-en.wav";
    fs::create_directories(artefact.parent_path());
    std::ofstream(artefact, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(wav.data()), static_cast<std::streamsize>(wav.size()));

    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    // The header fields are little-endian: channels at offset 22, sample rate at 24 and bits per
    // sample at 34. The rate 24000 is stored as C0 5D 00 00, so its three low bytes are enough.
    EXPECT_EQ(wav[22] | (wav[23] << 8), 1);
    EXPECT_EQ(wav[24] | (wav[25] << 8) | (wav[26] << 16), 24000);
    EXPECT_EQ(wav[34] | (wav[35] << 8), 16);

    // The ids of the stand-ins' sound table for the phonemes they know, between the boundaries.
    std::vector<std::int32_t> ids{0};
    const auto &sounds = kokorostandins::phonemeSounds();
    // A phoneme without an entry in the table adds no id here, and the manager's ids must leave it
    // out as well. The symbols are strings rather than single chars because ɒ, ɛ and ɹ take two
    // bytes each in UTF-8.
    for (const std::string phoneme :
         {"k", "e", "i", "t", " ", "s", "a", "t", " ", "a", "t", " ", "b", "o", "b", "z", " ", "d",
          "e", "s", "k", ",", " ", "a", " ", "b", "i", "t", " ", "ɒ", "d", "d", "ɛ", "ɹ", "."})
        for (std::size_t id = 1; id < sounds.size(); ++id)
            if (sounds[id].phoneme == phoneme)
                ids.push_back(static_cast<std::int32_t>(id));
    ids.push_back(0);
    EXPECT_EQ(result.inputIds, ids);
    // Durations and frame count stay those of the detailed call while the samples are taken from
    // the WAV, so the check also demands that both calls spoke the same length. The peak tolerance
    // of 0.02 is far wider than one 16-bit step.
    KokoroAneSynthesisResult fromWav = result;
    fromWav.samples = wavSamples(wav);
    expectSegmentsFollowTheIds(fromWav, ids);
    G2PModel::shared().resetForTesting();
}

} // namespace
} // namespace sonvale

namespace sonvale {
namespace {
namespace kokoro_language_e2e {

// The stand-in repository with the hand-written Spanish and French lexicons, and the stand-in English
// voice under the Spanish and French default voices' names.
void writeSpanishAndFrenchRepository(const fs::path &folder) {
    kokorostandins::writeRepository(folder);
    for (const char *name : {"es_lexicon_cache.json", "fr_lexicon_cache.json"})
        std::ofstream(folder / name, std::ios::binary | std::ios::trunc)
            << *testing::readFile(std::string(SONVALE_SOURCE_DIR "/tests/Sonvale/TTS/KokoroAne/") + name);
    // The copies need af_heart.bin, so the base repository must already be written. Without
    // overwrite_existing, copy_file would fail on a voice file that is already there.
    for (const std::string_view voice :
         {KokoroAneConstants::defaultVoiceSpanish, KokoroAneConstants::defaultVoiceFrench})
        fs::copy_file(folder / "ANE" / "af_heart.bin", folder / "ANE" / (std::string(voice) + ".bin"),
                      fs::copy_options::overwrite_existing);
}

// Writes the bytes before checking them, so the file is there even when a check fails. The size
// check is fatal because the reads after it reach offset 26.
void writeWavArtefact(const std::vector<std::uint8_t> &wav, const std::string &name) {
    const fs::path artefact = fs::path(SONVALE_BINARY_DIR) / "tts-e2e" / name;
    fs::create_directories(artefact.parent_path());
    std::ofstream(artefact, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(wav.data()), static_cast<std::streamsize>(wav.size()));
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(wav[24] | (wav[25] << 8) | (wav[26] << 16), 24000);
}

TEST(KokoroSynthesisEndToEnd, SpanishAndFrenchManagersSpeakSentencesAsWav) {
    const HomeFolder home;
    const testing::ScopedEnvironment ci("CI", std::nullopt);
    const testing::StandInHub hub(Repo::kokoroAne, writeSpanishAndFrenchRepository);
    MultilingualG2PModel::shared().resetForTesting();

    KokoroAneManager spanish(KokoroAneVariant::spanish);
    spanish.initialize();
    const auto spanishResult = spanish.synthesizeDetailed("Hola, tengo 2 gatos.");
    // The digit must become a word before the phonemes are looked up: "2" turns into "dos", which
    // shows up as "ðˈos" in the next check.
    EXPECT_EQ(spanishResult.normalizedText, std::optional<std::string>("Hola, tengo dos gatos."));
    EXPECT_EQ(spanishResult.phonemes, "ˈola, tˈɛŋɡo ðˈos ɣˈatos.");
    EXPECT_GT(spanishResult.samples.size(), 0u);
    writeWavArtefact(spanish.synthesize("Hola, tengo 2 gatos."), "kokoro-es.wav");

    KokoroAneManager french(KokoroAneVariant::french);
    french.initialize();
    // "chien" is not in the lexicon: the multilingual stand-in transcribes it.
    const auto frenchResult = french.synthesizeDetailed("Bonjour, le monde chien !");
    // Searching backwards from position 0 can match at the very start alone, so this is a prefix
    // test.
    EXPECT_EQ(frenchResult.phonemes.rfind("bɔ̃ʒˈuʁ, lə mˈɔ̃d ", 0), 0u) << frenchResult.phonemes;
    EXPECT_GT(frenchResult.phonemes.size(), std::string("bɔ̃ʒˈuʁ, lə mˈɔ̃d !").size()) << frenchResult.phonemes;
    EXPECT_GT(frenchResult.samples.size(), 0u);
    writeWavArtefact(french.synthesize("Bonjour, le monde !"), "kokoro-fr.wav");
}

} // namespace kokoro_language_e2e
} // namespace
} // namespace sonvale
