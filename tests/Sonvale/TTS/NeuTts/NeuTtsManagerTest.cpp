/*
 * Checks that the manager loads its models on first use, keeps them, and logs one ready line plus
 * one timing line per successful synthesis. The fixture's loader hands over scripted models from a
 * rig, counts its calls and can be told to throw. Each test drives the manager through `speak()`
 * and then compares the load count, the audio length or the captured log lines.
 */
#include "Sonvale/TTS/NeuTts/NeuTtsManager.hpp"

#include "NeuTtsRig.hpp"
#include "Sonvale/TTS/NeuTts/NeuTtsModels.hpp"
#include "Sonvale/TTS/NeuTts/NeuTtsSynthesisError.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace sonvale {
namespace {
namespace neutts_manager_test {

namespace ids = testing::neutts_ids;
using testing::NeuTtsRig;

std::vector<std::int64_t> hundredCodesThenEnd() {
    std::vector<std::int64_t> tokens(100, ids::speechZero + 3);
    tokens.push_back(ids::generationEnd);
    return tokens;
}

// The loader captures `this`, so the fixture must stay where it was built. `loads`, `failLoad` and
// `rig` are declared before `manager` and are therefore ready before it is constructed.
struct NeuTtsManagerFixture {
    explicit NeuTtsManagerFixture(std::vector<std::int64_t> tokens = hundredCodesThenEnd())
        : rig(std::move(tokens)), manager(
                                      [this](const DownloadProgressHandler &, const platform::CancellationToken &) {
                                          ++loads;
                                          if (failLoad)
                                              throw std::runtime_error("no models");
                                          // Returns a copy of the model set that still shares the
                                          // scripted models, so a later change to `rig.logits`
                                          // reaches a manager that has already loaded.
                                          return *rig.models;
                                      },
                                      NeuTtsRig::smallLayout) {}

    NeuTtsManager::Audio speak() { return manager.synthesize("Go.", "sophie", "happy", 1.0F, 50, 3); }
    std::vector<std::string> lines() const {
        std::vector<std::string> messages;
        for (const auto &entry : log.entries())
            if (entry.category == "NeuTtsManager")
                messages.push_back(entry.message);
        return messages;
    }

    testing::LogCapture log;
    NeuTtsRig rig;
    int loads = 0;
    bool failLoad = false;
    NeuTtsManager manager;
};

TEST(NeuTtsManager, FirstSynthesisLoadsThenLogsReadyAndTimingLines) {
    NeuTtsManagerFixture fixture;
    const auto audio = fixture.speak();
    EXPECT_EQ(audio.sampleRate, 24000);
    // 100 codes of 480 samples are 48000 samples, which at 24000 Hz gives the "2.00s" below.
    EXPECT_EQ(audio.samples.size(), 100U * 480U);
    const auto lines = fixture.lines();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], "NeuTTS-2E models ready");
    EXPECT_TRUE(lines[1].starts_with("Synthesized 2.00s (100 codes): prefill ")) << lines[1];
    EXPECT_NE(lines[1].find("ms/token, codec "), std::string::npos) << lines[1];
    EXPECT_TRUE(lines[1].ends_with("ms")) << lines[1];
}

// Whole milliseconds are cut, not rounded: 0.0129 s prints 12ms and 1.9999 s prints 1999ms.
// Decoding is averaged, 500 ms over 8 steps being 62.5; zero steps divide as one.
TEST(NeuTtsManager, TimingLineFigures) {
    NeuTtsSynthesizer::Result result;
    result.codeCount = 7;
    result.prefillSeconds = 0.0129;
    result.decodeSeconds = 0.5;
    result.decodeSteps = 8;
    result.codecSeconds = 1.9999;
    EXPECT_EQ(NeuTtsManager::timingLine(48000, result),
              "Synthesized 2.00s (7 codes): prefill 12ms, decode 62.5ms/token, codec 1999ms");
    result.decodeSteps = 0;
    EXPECT_EQ(NeuTtsManager::timingLine(12, result),
              "Synthesized 0.00s (7 codes): prefill 12ms, decode 500.0ms/token, codec 1999ms");
}

TEST(NeuTtsManager, InitializeLoadsOnceAndAFailedLoadIsRetried) {
    NeuTtsManagerFixture fixture;
    fixture.failLoad = true;
    EXPECT_THROW(fixture.speak(), std::runtime_error);
    EXPECT_FALSE(fixture.manager.isLoaded());
    fixture.failLoad = false;
    fixture.manager.initialize();
    fixture.manager.initialize();
    fixture.speak();
    // The failed load counts as one and the first `initialize()` as two; the second `initialize()`
    // and `speak()` reuse the loaded set.
    EXPECT_EQ(fixture.loads, 2);
    EXPECT_EQ(fixture.lines().size(), 2U); // one ready line, one timing line
}

TEST(NeuTtsManager, FailedSynthesisLogsNoTimingLineAndLeavesTheManagerUsable) {
    NeuTtsManagerFixture fixture({'a'});
    // 'a' is a text token, so the 50 tokens before the end token leave no speech code to decode.
    fixture.rig.logits = [](std::size_t sample) { return NeuTtsRig::peakAt(sample < 50 ? 'a' : ids::generationEnd); };
    EXPECT_THROW(fixture.speak(), NeuTtsSynthesisError);
    EXPECT_EQ(fixture.lines(), std::vector<std::string>{"NeuTTS-2E models ready"});
    // Decode calls count on from the failed synthesis's 50: samples 51 to 109 follow the prefill's.
    fixture.rig.logits = [](std::size_t sample) {
        return NeuTtsRig::peakAt(sample < 110 ? ids::speechZero : ids::generationEnd);
    };
    // One code from the prefill's sample 0 and 59 from samples 51 to 109 make 60.
    EXPECT_EQ(fixture.speak().samples.size(), 60U * 480U);
    EXPECT_EQ(fixture.loads, 1);
}

} // namespace neutts_manager_test
} // namespace
} // namespace sonvale
