/*
 * Drives the manager end to end over scripted models, so that loading, logging and refusals can be
 * checked without real ones. A fixture hands the manager a loader that records each request and
 * then either throws or returns the rig's models. Each synthesis runs through that loader and the
 * rig's fakes, and the tests read the results back from the audio, the log capture and the rig's
 * recorded calls.
 */
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoManager.hpp"
#include "ChatterboxNanoRig.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"
#include "support/BlankTexts.hpp"
#include "support/ErrorText.hpp"
#include "support/InvalidUtf8Texts.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {
namespace chatterbox_nano_manager_test {

namespace K = ChatterboxNanoConstants;
using testing::ChatterboxNanoRig;
using Capacity = ChatterboxNanoOutputCapacity;

struct NanoManagerFixture {
    // The default script gives two speech tokens and then the stop token. The loader captures
    // `this`, so the fixture must stay at one address.
    explicit NanoManagerFixture(Capacity capacity, std::vector<std::int64_t> tokens = {5, 6, K::stopSpeechToken})
        : rig(std::move(tokens)),
          manager(
              capacity,
              [this](Capacity asked, const DownloadProgressHandler &, const platform::CancellationToken &) {
                  // Recorded before the possible throw, so a failed load counts as an attempt too.
                  loadedCapacities.push_back(asked);
                  if (failLoad)
                      throw ChatterboxError::modelNotFound("no models");
                  return *rig.models;
              },
              ChatterboxNanoRig::smallLayout) {}

    ChatterboxNanoManager::Audio speak(const std::string &text = "Hi") {
        return manager.synthesize(text, K::temperature, K::topK, K::topP, K::repetitionPenalty, 3);
    }
    // Keeps only the manager's own messages, so lines that other categories log cannot upset the
    // counts.
    std::vector<std::string> lines() const {
        std::vector<std::string> messages;
        for (const auto &entry : log.entries())
            if (entry.category == "ChatterboxNanoManager")
                messages.push_back(entry.message);
        return messages;
    }

    testing::LogCapture log;
    ChatterboxNanoRig rig;
    std::vector<Capacity> loadedCapacities;
    bool failLoad = false;
    // Declared last because its loader uses the members above: they are built before it and
    // outlive it.
    ChatterboxNanoManager manager;
};

TEST(ChatterboxNanoManagerTest, FirstSynthesisLoadsTheCapacityThenLogsReadyAndTimingLines) {
    for (const auto capacity : allChatterboxNanoOutputCapacities) {
        NanoManagerFixture fixture(capacity);
        const auto audio = fixture.speak();
        EXPECT_EQ(audio.sampleRate, 24000);
        // Two scripted speech tokens come out as five, so three are added to those sampled. At 960
        // samples each that is 4800 samples, or 0.20 s at 24000 Hz, as the timing line says.
        EXPECT_EQ(audio.samples.size(), 5U * 960U);
        EXPECT_EQ(fixture.loadedCapacities, std::vector<Capacity>{capacity});
        const auto lines = fixture.lines();
        ASSERT_EQ(lines.size(), 2U);
        EXPECT_EQ(lines[0], "Chatterbox Nano models ready (" + std::string(rawValue(capacity)) + " capacity)");
        EXPECT_TRUE(lines[1].starts_with("Synthesized 0.20s (5 tokens): prefill ")) << lines[1];
    }
}

// A blank text of any kind is the empty text: the line asking for text is spoken, never the model's
// speech from no text tokens at all.
TEST(ChatterboxNanoManagerTest, BlankTextsOfEveryKindSpeakTheLineOfTheEmptyText) {
    NanoManagerFixture fixture(Capacity::standard);
    // Speaks the text and returns the inputs of the latest prefill call. Equal inputs mean that
    // the model was asked to say the same thing.
    const auto prefillFor = [&](std::string_view text) {
        fixture.speak(std::string(text));
        return fixture.rig.prefill->calls().back().values;
    };
    const auto line = prefillFor("You need to add some text for me to talk.");
    for (const auto &blank : testing::blankTexts)
        EXPECT_EQ(prefillFor(blank.text), line) << blank;
}

// Without the refusal a lone bad byte gives seconds of the model's speech from no text tokens.
TEST(ChatterboxNanoManagerTest, TextThatIsNotUtf8IsRefusedBeforeTheModelsLoad) {
    NanoManagerFixture fixture(Capacity::standard);
    for (const auto &invalid : testing::invalidUtf8Texts)
        EXPECT_EQ(testing::errorOf([&] { fixture.speak(std::string(invalid.text)); }),
                  "Chatterbox synthesis failed: text is not valid UTF-8: " + std::string(invalid.location))
            << invalid;
    // One fixture serves every invalid text, so these two checks cover all the refusals: none
    // reached the loader or the prefill model.
    EXPECT_TRUE(fixture.loadedCapacities.empty());
    EXPECT_TRUE(fixture.rig.prefill->calls().empty());
}

// Two loads are expected in all: the failed one and the first `initialize()`. The second
// `initialize()` and the last `speak()` must reuse what is already loaded.
TEST(ChatterboxNanoManagerTest, InitializeLoadsOnceAndAFailedLoadIsRetried) {
    NanoManagerFixture fixture(Capacity::standard);
    fixture.failLoad = true;
    EXPECT_EQ(testing::errorOf([&] { fixture.speak(); }),
              std::string(ChatterboxError::modelNotFound("no models").what()));
    EXPECT_FALSE(fixture.manager.isLoaded());
    fixture.failLoad = false;
    fixture.manager.initialize();
    fixture.manager.initialize();
    fixture.speak();
    EXPECT_EQ(fixture.loadedCapacities.size(), 2U);
    EXPECT_EQ(fixture.lines().size(), 2U); // one ready line, one timing line
}

TEST(ChatterboxNanoManagerTest, FailedSynthesisLogsNoTimingLineAndLeavesTheManagerUsable) {
    // The stop token comes first, so the synthesis ends with no speech token and has to fail.
    NanoManagerFixture fixture(Capacity::standard, {K::stopSpeechToken, 5, 6, K::stopSpeechToken});
    fixture.manager.initialize();
    EXPECT_EQ(testing::errorOf([&] { fixture.speak(); }),
              std::string(ChatterboxError::processingFailed("no speech tokens generated").what()));
    // Only the ready line from `initialize()`.
    EXPECT_EQ(fixture.lines().size(), 1U);
    // Prefill asks for sample 0 on every synthesis, so the old script would fail again. This one
    // gives token 5 and then stops, whatever the decode call number: one sampled token and three
    // added make the four expected below.
    fixture.rig.logits = [](std::size_t sample) {
        return ChatterboxNanoRig::peakAt(sample == 0 ? 5 : K::stopSpeechToken);
    };
    EXPECT_EQ(fixture.speak().samples.size(), 4U * 960U);
    EXPECT_EQ(fixture.lines().size(), 2U);
}

} // namespace chatterbox_nano_manager_test
} // namespace
} // namespace sonvale
