// The model store's v3 back-end: its gates, its load from the loopback hub and its voice lookup.
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneSynthesisResult.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"
#include "e2e/support/KokoroV3Hub.hpp"
#include "kokoro-standins/KokoroStandInRepository.hpp"
#include "platform/core/OperatingSystemVersion.hpp"
#include "support/ErrorText.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {

namespace v3 = KokoroAneV3Assets;
using testing::errorOf;
using testing::KokoroV3Hub;

// Each test gets a fresh fixture, so the hub's request log and the model directory start out new
// for every test. The operating system version is the one piece of state that outlives the
// fixture, because it is set through a static provider.
class KokoroV3Store : public ::testing::Test {
protected:
    // Runs even when a test fails, so a version faked by one test cannot decide the version gate
    // in the next.
    ~KokoroV3Store() override { platform::OperatingSystemVersion::setProvider({}); }

    // Builds a new v3 store over the fixture's directory on each call. Construction alone loads
    // nothing; a test must still call loadIfNeeded.
    std::unique_ptr<KokoroAneModelStore> store(KokoroAneComputeUnits units,
                                               KokoroAneVariant variant = KokoroAneVariant::english) {
        return std::make_unique<KokoroAneModelStore>(models.path(), units, variant, KokoroAneModelStore::ModelLoader{},
                                                     KokoroAneVersion::v3);
    }

    KokoroV3Hub hub;
    testing::TemporaryDirectory models;
};

TEST_F(KokoroV3Store, RefusesOldSystemsOtherUnitsAndUnsupportedVariantsBeforeAnyRequest) {
    const std::string routing =
        "KokoroAne input processing failed: ANE-v3 uses its validated hybrid ANE/GPU routing; use default compute "
        "units";
    EXPECT_EQ(errorOf([&] { store(KokoroAneComputeUnits::cpuOnly())->loadIfNeeded(); }), routing);
    EXPECT_EQ(errorOf([&] { store(KokoroAneComputeUnits::allAne())->loadIfNeeded(); }), routing);
    EXPECT_EQ(errorOf([&] { store(KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::spanish)->loadIfNeeded(); }),
              "KokoroAne input processing failed: ANE-v3 currently supports English, Japanese and Mandarin");

    // 14.7.0 lies just below the required macOS 15. Default units and English pass the other two
    // gates, so only the version can cause this refusal.
    platform::OperatingSystemVersion::setProvider([] { return platform::OperatingSystemVersion{14, 7, 0}; });
    EXPECT_EQ(errorOf([&] { store(KokoroAneComputeUnits::defaultUnits())->loadIfNeeded(); }),
              "KokoroAne input processing failed: ANE-v3 requires macOS 15 / iOS 18 or newer");
    // Covers all four refused loads above: a gate that ran after a download or after creating the
    // repository folder would fail here.
    EXPECT_EQ(hub.requestCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(models / "kokoro-models-coreml"));

    const auto unloaded = store(KokoroAneComputeUnits::defaultUnits());
    // Synthesis does not load on demand: without a prior loadIfNeeded it reports the missing model
    // and leaves the store unloaded.
    EXPECT_EQ(errorOf([&] {
                  unloaded->synthesizeV3({0, 1, 0}, std::vector<float>(128), std::vector<float>(128), 1);
              }),
              KokoroAneError::modelNotLoaded("ANE-v3").what());
    EXPECT_FALSE(unloaded->isLoaded());
}

TEST_F(KokoroV3Store, LoadsFromTheHubAndFindsFurtherVoicesThroughTheV3Set) {
    // 15.0.0 is the lowest accepted version, and faking it keeps the result independent of the
    // host.
    platform::OperatingSystemVersion::setProvider([] { return platform::OperatingSystemVersion{15, 0, 0}; });
    const auto loaded = store(KokoroAneComputeUnits::aneTailGpu());
    loaded->loadIfNeeded();
    EXPECT_TRUE(loaded->isLoaded());
    EXPECT_EQ(loaded->voicePack("af_heart")->binaryData(),
              kokorostandins::voicePack(kokorostandins::v3VoiceSeed("af_heart")));

    // Taken after the load and the first voice, so the difference below counts only what am_adam
    // fetches.
    const std::size_t before = hub.fetchedFiles().size();
    EXPECT_EQ(loaded->voicePack("am_adam")->binaryData(),
              kokorostandins::voicePack(kokorostandins::v3VoiceSeed("am_adam")));
    EXPECT_EQ(hub.fetchedFiles().back(), "voices/am_adam.json");
    EXPECT_EQ(hub.fetchedFiles().size(), before + 1);
    EXPECT_EQ(errorOf([&] { loaded->voicePack("ef_dora"); }),
              "KokoroAne voice pack is invalid: Voice 'ef_dora' does not belong to english");

    // Ids go in directly, so the result has no normalized text or phonemes to report.
    const auto result =
        loaded->synthesizeV3({0, 1, 2, 3, 0}, std::vector<float>(128, 0.1F), std::vector<float>(128, 0.2F), 1.0F);
    EXPECT_EQ(result.sampleRate, 24000);
    EXPECT_EQ(result.encoderTokens, 5);
    EXPECT_EQ(result.inputIds, (std::vector<std::int32_t>{0, 1, 2, 3, 0}));
    // Each acoustic frame yields 600 samples, which is 25 ms at 24 kHz.
    EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(result.acousticFrames) * 600);
    EXPECT_TRUE(result.usedFastVocoder);
    EXPECT_GT(result.timings.albert, 0);
    EXPECT_FALSE(result.normalizedText);
    EXPECT_TRUE(result.phonemes.empty());

    loaded->cleanup();
    EXPECT_FALSE(loaded->isLoaded());
    EXPECT_ANY_THROW(loaded->synthesizeV3({0, 1, 0}, std::vector<float>(128), std::vector<float>(128), 1));
}

} // namespace
} // namespace sonvale
