#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "e2e/support/StandInHub.hpp"
#include "kokoro-standins/KokoroStageStandIns.hpp"
#include "kokoro-standins/KokoroStandInRepository.hpp"
#include "support/AudioFixtures.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kSamplesPerFrame = 600;
constexpr double kSampleRate = 24000.0;

class HomeFolder {
public:
    HomeFolder() {
        if (const char *old = std::getenv("HOME"))
            previous_ = old;
        ::setenv("HOME", folder_.path().c_str(), 1);
    }
    ~HomeFolder() { previous_ ? ::setenv("HOME", previous_->c_str(), 1) : ::unsetenv("HOME"); }

private:
    testing::TemporaryDirectory folder_;
    std::optional<std::string> previous_;
};

TEST(KokoroSynthesisEndToEnd, StandInChainSpeaksEachPhonemeAtItsPitch) {
    const HomeFolder home;
    const testing::StandInHub hub(Repo::kokoroAne, kokorostandins::writeRepository);
    KokoroAneModelStore store(std::nullopt, KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::english);
    store.loadIfNeeded();
    ASSERT_TRUE(store.isLoaded());

    const std::string phonemes = "ba ti.ko, deu";
    const auto ids = store.vocabulary()->encode(phonemes);
    const auto style = store.voicePack("af_heart")->slice(KokoroAneVocab::phonemeLength(phonemes));
    const auto result = KokoroAneSynthesizer::synthesize(ids, style.styleS, style.styleTimbre, 1.0F, store);
    testing::writeFloatWav(fs::path(SONVALE_BINARY_DIR) / "tests" / "e2e" / "kokoro" / "kokoro-standin-synthesis.wav",
                           24000, 1, result.samples);

    const auto &sounds = kokorostandins::phonemeSounds();
    ASSERT_EQ(result.predictedDurations.size(), ids.size());
    std::size_t frames = 0;
    for (std::size_t index = 0; index < ids.size(); ++index) {
        EXPECT_EQ(result.predictedDurations[index], sounds[ids[index]].frames) << index;
        frames += static_cast<std::size_t>(result.predictedDurations[index]);
    }
    EXPECT_EQ(result.acousticFrames, static_cast<std::int64_t>(frames));
    ASSERT_EQ(result.samples.size(), frames * kSamplesPerFrame);

    std::size_t start = 0;
    for (std::size_t index = 0; index < ids.size(); ++index) {
        const auto &sound = sounds[ids[index]];
        const std::size_t length = static_cast<std::size_t>(sound.frames) * kSamplesPerFrame;
        const float *segment = result.samples.data() + start * kSamplesPerFrame;
        SCOPED_TRACE("id " + std::to_string(ids[index]) + " at frame " + std::to_string(start));
        float peak = 0;
        for (std::size_t n = 0; n < length; ++n)
            peak = std::max(peak, std::abs(segment[n]));
        if (sound.loudness == 0) {
            EXPECT_LT(peak, 1e-3F);
        } else {
            EXPECT_NEAR(peak, sound.loudness, 0.02F);
            EXPECT_NEAR(testing::autocorrelationPitch(segment, length, kSampleRate), sound.pitchHz, 0.02 * sound.pitchHz);
        }
        start += static_cast<std::size_t>(sound.frames);
    }
    for (const double milliseconds :
         {result.timings.albert, result.timings.postAlbert, result.timings.alignment, result.timings.prosody,
          result.timings.noise, result.timings.vocoder, result.timings.tail})
        EXPECT_GT(milliseconds, 0.0);
}

} // namespace
} // namespace sonvale
