/*
 * Drives the manager over scripted models, with a loader that is passed in and counts its calls,
 * so no real model or download is involved. The rig records what each model was given, and the
 * tests compare those records, the samples and the log lines. Together they fix when loading
 * happens, what a text becomes before prefill, and that concurrent calls share one load.
 */
#include "Sonvale/TTS/Chatterbox/ChatterboxManager.hpp"
#include "ChatterboxRig.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxModels.hpp"
#include "support/BlankTexts.hpp"
#include "support/ErrorText.hpp"
#include "support/InvalidUtf8Texts.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>

namespace sonvale {
namespace {

using testing::ChatterboxRig;
using testing::errorOf;

// The loader keeps references to both arguments, so the rig and the counter must outlive the
// manager. The counter is atomic because a test may synthesize from several threads.
ChatterboxManager managerOver(const ChatterboxRig &rig, std::atomic<int> &loads) {
    return ChatterboxManager(
        [&](const DownloadProgressHandler &, const platform::CancellationToken &) {
            ++loads;
            return *rig.models;
        },
        ChatterboxRig::layout);
}

TEST(ChatterboxManagerTest, TimingLineReportsDurationTokensAndStages) {
    // 48,000 samples at 24,000 per second are 2.00 s. Decode time is divided by the 51 steps and
    // not by the 50 tokens: 170 / 51 = 3.3 ms. Whole milliseconds are cut, not rounded, so 12.9
    // prints as 12.
    ChatterboxManager::Timings timings{48'000, 50, 0.0129, 0.17, 51, 0.0801, 0.1505};
    EXPECT_EQ(ChatterboxManager::timingLine(timings),
              "Synthesized 2.00s (50 tokens): prefill 12ms, decode 3.3ms/token, flow 80ms, vocoder 150ms");
    // With zero decode steps the divisor becomes 1, so 4 ms stays 4.0 instead of dividing by zero.
    // 999.9 ms is still cut to 999.
    timings = {12'345, 0, 0, 0.004, 0, 0.9999, 0};
    EXPECT_EQ(ChatterboxManager::timingLine(timings),
              "Synthesized 0.51s (0 tokens): prefill 0ms, decode 4.0ms/token, flow 999ms, vocoder 0ms");
}

// A blank text of any kind is spoken as "." (the empty text as the line asking for text): the same text
// ids, and a prefill as long as for that text written out.
TEST(ChatterboxManagerTest, BlankTextsOfEveryKindAreSpokenAsAFullStop) {
    ChatterboxRig rig({10, 11, 11});
    std::atomic<int> loads = 0;
    auto manager = managerOver(rig, loads);
    // Reads the latest prefill, since the rig keeps the calls of earlier texts too. Two texts
    // could share a length by chance, so the token ids are compared along with it.
    const auto prefillFor = [&](std::string_view text) {
        manager.synthesize(std::string(text), "en", 0.5F, 0.8F, 2, 0.05F, 1, 99);
        return std::make_pair(rig.prefill->calls().back().inputs.at("input_len").value(0),
                              rig.encode(std::string(text)));
    };
    const auto fullStop = prefillFor(".");
    EXPECT_EQ(prefillFor(""), prefillFor("You need to add some text for me to talk."));
    for (const auto &blank : testing::blankTexts) {
        if (blank.text.empty())
            continue;
        EXPECT_EQ(prefillFor(blank.text), fullStop) << blank;
    }
}

// Without the refusal the tokenizer drops the bad bytes and speaks what is left, or "." for nothing.
TEST(ChatterboxManagerTest, TextThatIsNotUtf8IsRefusedBeforeTheModelsLoad) {
    ChatterboxRig rig({10, 11, 11});
    std::atomic<int> loads = 0;
    auto manager = managerOver(rig, loads);
    for (const auto &invalid : testing::invalidUtf8Texts)
        EXPECT_EQ(errorOf([&] { manager.synthesize(std::string(invalid.text), "en", 0.5F, 0.8F, 2, 0.05F, 1, 99); }),
                  "Chatterbox synthesis failed: text is not valid UTF-8: " + std::string(invalid.location))
            << invalid;
    // The manager is still unloaded after the whole loop, so the check runs ahead of the lazy
    // load.
    EXPECT_EQ(loads.load(), 0);
    EXPECT_TRUE(rig.prefill->calls().empty());
}

TEST(ChatterboxManagerTest, LoadsOnceAndLogsOneTimingLinePerSynthesis) {
    const testing::LogCapture log;
    ChatterboxRig rig({10, 11, 11});
    std::atomic<int> loads = 0;
    auto manager = managerOver(rig, loads);
    const auto first = manager.synthesize("Hi there", "EN", 0.5F, 0.8F, 2, 0.05F, 1, 99);
    // The first synthesis has already loaded the models, so this explicit call must not run the
    // loader again.
    manager.initialize();
    const auto second = manager.synthesize("Hi there", "en", 0.5F, 0.8F, 2, 0.05F, 1, 99);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(first.sampleRate, 24000);
    // Three tokens give 2880 samples, 960 each, which at 24,000 per second is the 0.12 s in the
    // timing line below.
    EXPECT_EQ(first.samples.size(), 6U * 480U);
    EXPECT_EQ(first.samples, second.samples);

    // "EN" is spoken as "en": the same prefill and the same noise.
    const auto prefills = rig.prefill->calls();
    EXPECT_EQ(prefills.at(0).inputs.at("inputs_embeds").toFloats(),
              prefills.at(1).inputs.at("inputs_embeds").toFloats());
    EXPECT_EQ(rig.flow->calls().at(0).at("z"), rig.flow->calls().at(1).at("z"));

    int ready = 0, timed = 0;
    for (const auto &message : log.messages()) {
        ready += message == "Chatterbox Multilingual models ready";
        // Only the start of the line is compared, because the stage times differ from run to run.
        timed += message.rfind("Synthesized 0.12s (3 tokens): prefill ", 0) == 0;
    }
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(timed, 2);
}

TEST(ChatterboxManagerTest, AFailedLoadSurfacesItsOwnErrorAndIsTriedAgain) {
    const testing::LogCapture log;
    int loads = 0;
    ChatterboxManager manager(
        [&](const DownloadProgressHandler &, const platform::CancellationToken &) -> ChatterboxModels {
            ++loads;
            throw ChatterboxError::downloadFailed("hub unreachable");
        });
    EXPECT_EQ(errorOf([&] { manager.synthesize("hi", "en", 0.5F, 0.8F, 2, 0.05F, 1, 1); }),
              "Chatterbox download failed: hub unreachable");
    // A failed load is not remembered: this call runs the loader a second time and gets the error
    // afresh.
    EXPECT_THROW(manager.initialize(), ChatterboxError);
    EXPECT_EQ(loads, 2);
    EXPECT_FALSE(manager.isLoaded());
    EXPECT_FALSE(log.containsFragment("Synthesized"));
}

TEST(ChatterboxManagerTest, TwoCallsInterleaveAtTheDecodeModel) {
    ChatterboxRig rig({10, 10});
    std::atomic<int> loads = 0;
    auto manager = managerOver(rig, loads);
    // Loading first leaves the decode model as the only place where the two threads can be held
    // up.
    manager.initialize();
    rig.decode->hold();
    std::vector<std::thread> calls;
    std::atomic<int> done = 0;
    for (int k = 0; k < 2; ++k)
        calls.emplace_back([&] {
            manager.synthesize("hi", "en", 0.5F, 0.8F, 2, 0.05F, 1, 3);
            ++done;
        });
    // Both syntheses reach a decode prediction while the other is inside one.
    rig.decode->waitUntilWaiting(2);
    // A manager that ran its calls one after another would never bring a second one to the held
    // model, and the wait above would not end.
    EXPECT_EQ(done, 0);
    // The release has to come before the joins, or they would wait for threads that are still
    // held.
    rig.decode->release();
    for (auto &call : calls)
        call.join();
    EXPECT_EQ(done, 2);
    EXPECT_EQ(loads, 1);
}

} // namespace
} // namespace sonvale
