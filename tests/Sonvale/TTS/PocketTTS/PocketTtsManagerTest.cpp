/*
 * Drives the manager from start to finish over a rig of scripted models, then reads the rig's call
 * counters and the output files to see what each operation did. The tests speak through the whole,
 * streaming, session and file paths and compare results or error texts. Hooks on the rig cancel a
 * run, make two runs meet or break the audio, and are set between calls. Initialize runs
 * predictions of its own, so counters are compared with a value taken just before the step under
 * test.
 */
#include "Sonvale/TTS/PocketTTS/PocketTtsManager.hpp"
#include "PocketTtsSynthesisRig.hpp"
#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTTSError.hpp"
#include "support/BlankTexts.hpp"
#include "support/FileContents.hpp"
#include "support/InvalidUtf8Texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>

namespace sonvale {
namespace {

namespace fs = std::filesystem;

// The rig must come before the manager: the manager's initializer takes its folder and loader from
// the rig, and members are destroyed in reverse order, so the manager goes first.
struct ManagerRig {
    testing::PocketTtsSynthesisRig rig;
    PocketTtsManager manager{"alba",
                             PocketTtsLanguage::english,
                             rig.home.path(),
                             PocketTtsPrecision::fp16,
                             PocketTtsModelPlacement::gpu,
                             PocketTtsComputeUnits::defaults(),
                             rig.loader()};
};

// Gives the text of a PocketTTSError, so a test can compare one string. Other exception types pass
// through and fail the test by themselves, and the marker text makes a missing failure show up as
// a mismatch.
template <typename Body> std::string failure(Body body) {
    try {
        body();
    } catch (const PocketTTSError &error) {
        return error.text();
    }
    return "(no failure)";
}

TEST(PocketTtsManager, SynthesisNeedsInitializeWhileCloningDoesNot) {
    ManagerRig m;
    auto &manager = m.manager;
    // A default voice without content is enough, since the call has to be refused before the voice
    // matters.
    const PocketTtsVoiceData voice;
    // The streams and sessions are thrown away unread, so these calls must refuse at once and not
    // at the first frame.
    const std::vector<std::function<void()>> operations{
        [&] { manager.synthesize("Hi."); },
        [&] { manager.synthesize("Hi.", voice); },
        [&] { manager.synthesizeDetailed("Hi."); },
        [&] { manager.synthesizeStreaming("Hi."); },
        [&] { manager.synthesizeStreaming("Hi.", voice); },
        [&] { manager.makeSession(); },
        [&] { manager.makeSession(voice); },
        [&] { manager.synthesizeToFile("Hi.", m.rig.home.path() / "out.wav"); },
    };
    for (const auto &operation : operations)
        EXPECT_EQ(failure(operation), "PocketTTS model not initialized");
    // A refused call must not have opened a model on the way.
    EXPECT_EQ(m.rig.loads.load(), 0);
    EXPECT_FALSE(manager.isAvailable());

    // Cloning comes before initialize on purpose: it must work while the manager still reports
    // itself unavailable.
    const auto cloned = manager.cloneVoice(std::vector<float>(24000, 0.1f));
    EXPECT_GE(cloned.promptLength, 1);

    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(manager.isVoiceCloningAvailable());
    // Taken after initialize, so that the later comparison shows that cleanup followed by
    // initialize opens no model again.
    const auto loads = m.rig.loads.load();
    EXPECT_EQ(manager.synthesizeDetailed("Hi.").frameCount, 15);

    // Cleanup refuses synthesis again; initialize makes it usable without reloading anything.
    manager.cleanup();
    // operations[0] is the plain synthesize call, standing for the rest of the list.
    EXPECT_EQ(failure(operations[0]), "PocketTTS model not initialized");
    manager.initialize();
    EXPECT_EQ(m.rig.loads.load(), loads);
    EXPECT_FALSE(manager.synthesize("Hi.").empty());
}

// initialize() warms up once: one prediction of each model in the default voice. A caller's cancellation
// runs none or stops it and leaves the manager uninitialized; an unusable default voice fails only the
// synthesis that speaks with it.
TEST(PocketTtsManager, InitializeWarmsUpOnceUnlessCancelled) {
    ManagerRig m;
    // The token is cancelled before the call, so neither conditioning nor a flow step may run.
    platform::CancellationSource cancelled;
    cancelled.cancel();
    EXPECT_THROW(m.manager.initialize(cancelled.token()), platform::CancellationError);
    EXPECT_EQ(m.rig.condCalls.load(), 0);
    EXPECT_EQ(m.rig.flowSteps.load(), 0);
    EXPECT_FALSE(m.manager.isAvailable());

    platform::CancellationSource atFirstStep;
    // Cancels from inside the first step. That step is already counted, so exactly one is
    // expected, and a second would mean the token was not looked at between steps.
    m.rig.onStep = [&](int) { atFirstStep.cancel(); };
    EXPECT_THROW(m.manager.initialize(atFirstStep.token()), platform::CancellationError);
    EXPECT_FALSE(m.manager.isAvailable());
    EXPECT_EQ(m.rig.flowSteps.load(), 1);

    // Drops the hook, which refers to atFirstStep, before the run that has to succeed.
    m.rig.onStep = nullptr;
    // The cancelled attempt has already moved the counters, so the warm-up is measured as a
    // difference: one more step and one more Mimi call.
    const int steps = m.rig.flowSteps.load(), mimiCalls = m.rig.mimiCalls.load();
    m.manager.initialize();
    EXPECT_TRUE(m.manager.isAvailable());
    EXPECT_EQ(m.rig.flowSteps.load(), steps + 1);
    EXPECT_EQ(m.rig.mimiCalls.load(), mimiCalls + 1);
    m.manager.cleanup();
    m.manager.initialize();
    // Still steps + 1: a warm-up that has completed is not repeated after cleanup.
    EXPECT_EQ(m.rig.flowSteps.load(), steps + 1);

    // A fresh rig starts its counters at zero. With an unknown default voice initialize still
    // succeeds, but no flow step runs; naming 'alba' in the call then works without changing the
    // default.
    testing::PocketTtsSynthesisRig rig;
    PocketTtsManager nobody("nobody", PocketTtsLanguage::english, rig.home.path(), PocketTtsPrecision::fp16,
                            PocketTtsModelPlacement::gpu, PocketTtsComputeUnits::defaults(), rig.loader());
    nobody.initialize();
    EXPECT_TRUE(nobody.isAvailable());
    EXPECT_EQ(rig.flowSteps.load(), 0);
    EXPECT_ANY_THROW(nobody.synthesize("Hi."));
    EXPECT_FALSE(nobody.synthesize("Hi.", std::string("alba")).empty());
}

TEST(PocketTtsManager, DefaultVoiceAndItsReplacement) {
    ManagerRig m;
    m.manager.initialize();
    // Unknown voices are refused only when spoken.
    m.manager.setDefaultVoice("nobody");
    // The kind of error is left open here; the point is that setDefaultVoice itself accepted the
    // name.
    EXPECT_ANY_THROW(m.manager.synthesize("Hi."));
    EXPECT_FALSE(m.manager.synthesize("Hi.", std::string("alba")).empty());
    m.manager.setDefaultVoice("alba");
    const auto result = m.manager.synthesizeDetailed("Hi.");
    EXPECT_EQ(result.frameCount, 15);
    EXPECT_FALSE(result.eosStep.has_value());
}

// If the manager ran syntheses one after the other, the first would wait for the second for ever,
// so a regression shows up as a hanging test and not as a failed expectation.
TEST(PocketTtsManager, TwoSynthesesRunAtOnceWithTheirOwnNoise) {
    ManagerRig m;
    m.manager.initialize();
    // Each synthesis waits at its third step until the other one has reached it too.
    std::promise<void> firstThere, secondThere;
    // Both futures are taken before any thread starts, because get_future may be called only once
    // on a promise.
    auto firstReady = firstThere.get_future().share(), secondReady = secondThere.get_future().share();
    std::atomic<int> arrivals{0};
    m.rig.onStep = [&](int step) {
        // Steps are numbered from 0, so 2 is the third.
        if (step != 2)
            return;
        // The atomic increment returns the old value, so exactly one thread sees 0 and takes the
        // first branch. Each promise is set once, which needs each synthesis to pass step 2 only
        // once; a third arrival would set secondThere again and throw.
        if (arrivals++ == 0) {
            firstThere.set_value();
            secondReady.wait();
        } else {
            secondThere.set_value();
            firstReady.wait();
        }
    };
    auto first = std::async(std::launch::async, [&] { return m.manager.synthesizeDetailed("Hi there."); });
    auto second = std::async(std::launch::async, [&] { return m.manager.synthesizeDetailed("Hi there."); });
    const auto a = first.get(), b = second.get();
    EXPECT_EQ(a.frameCount, 15);
    EXPECT_EQ(b.frameCount, 15);
    // Text, voice and temperature are the same, so only the noise can make the samples differ.
    EXPECT_NE(a.samples, b.samples);
}

TEST(PocketTtsManager, SessionsWithOneSeedSpeakAlike) {
    ManagerRig m;
    m.manager.initialize();
    // Opens a new session for each call, so equal samples come from the seed and not from state
    // kept in one session.
    const auto speak = [&](std::optional<std::uint64_t> seed) {
        const auto session = m.manager.makeSession(std::nullopt, 0.7f, seed);
        session->enqueue("Hi there.");
        // Marks the end of the text, so that the loop over next() can come to an end.
        session->finish();
        std::vector<float> samples;
        const auto stream = session->frames();
        while (auto frame = stream->next())
            samples.insert(samples.end(), frame->samples.begin(), frame->samples.end());
        return samples;
    };
    EXPECT_EQ(speak(5), speak(5));
    // Shows that the seed has an effect; otherwise the equality above would also hold for a
    // session that ignored it.
    EXPECT_NE(speak(5), speak(6));
}

TEST(PocketTtsManager, SynthesizeToFileReplacesTheFileOnlyWithANewOne) {
    ManagerRig m;
    m.manager.initialize();
    const fs::path output = m.rig.home.path() / "speech.wav";
    testing::writeFile(output, "old recording");

    // A failed synthesis keeps the old file, and leaves no temporary file behind.
    m.rig.failMimiAt = 1;
    // The model's own error text must come through unchanged.
    EXPECT_EQ(failure([&] { m.manager.synthesizeToFile("Hi.", output); }), "mimi failed");
    EXPECT_EQ(testing::readFile(output), "old recording");

    // A value of -1 switches the scripted failure off.
    m.rig.failMimiAt = -1;
    m.manager.synthesizeToFile("Hi.", output);
    const auto written = testing::readFile(output);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->substr(0, 4), "RIFF");
    // 44 bytes of WAV header, then 15 frames of 1920 samples at 2 bytes each: 57600 + 44 = 57644.
    EXPECT_EQ(written->size(), 44u + 2u * 15u * 1920u);
    // Counting the folder's entries would reveal a temporary file left beside the output, by the
    // failed run or by the good one.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator(m.rig.home.path()))
        ++entries;
    // The store's model folder and the new file.
    EXPECT_EQ(entries, 2u);

    // An output folder that does not exist: the file system's error.
    EXPECT_THROW(m.manager.synthesizeToFile("Hi.", m.rig.home.path() / "missing" / "speech.wav"), std::system_error);
}

// Every way of speaking either gives finite audio or refuses with the engine's error naming the
// temperature, before any model runs; a refused synthesizeToFile leaves the old file as it was.
TEST(PocketTtsManager, EveryTemperatureGivesFiniteAudioOrARefusalNamingIt) {
    ManagerRig m;
    m.manager.initialize();
    const fs::path output = m.rig.home.path() / "speech.wav";
    // Takes the stream by reference of whatever type, as one path yields a stream object and
    // another a pointer to one.
    const auto drain = [](auto &stream) {
        std::vector<float> samples;
        while (auto frame = stream.next())
            samples.insert(samples.end(), frame->samples.begin(), frame->samples.end());
        return samples;
    };
    // Each path maps a temperature to the samples it spoke. The file path returns none, so the
    // finite check passes trivially for it and the file's content is checked instead.
    const std::vector<std::pair<std::string, std::function<std::vector<float>(float)>>> paths{
        {"whole", [&](float t) { return m.manager.synthesizeDetailed("Hello world.", std::nullopt, t).samples; }},
        {"streaming",
         [&](float t) {
             auto stream = m.manager.synthesizeStreaming("Hello world.", std::nullopt, t);
             return drain(stream);
         }},
        {"session",
         [&](float t) {
             const auto session = m.manager.makeSession(std::nullopt, t, 3);
             session->enqueue("Hello world.");
             session->finish();
             // The temporary returned by frames() lives until the end of the full expression, so
             // the stream outlasts the drain.
             return drain(*session->frames());
         }},
        {"file",
         [&](float t) {
             // Written anew for each temperature, because an accepted one before it has left a WAV
             // there.
             testing::writeFile(output, "old recording");
             m.manager.synthesizeToFile("Hello world.", output, std::nullopt, t);
             return std::vector<float>{};
         }},
    };
    struct Case {
        float temperature;
        bool refused;
    };
    for (const auto &[name, speak] : paths) {
        // Both ends of the range are allowed: 0 and 2.0 speak, 2.01 is refused. NaN needs its own
        // case because it compares false with everything, so a test for 'below 0 or above 2' alone
        // would let it pass.
        for (const auto [temperature, refused] :
             {Case{-1.0f, true}, Case{0.0f, false}, Case{NAN, true}, Case{INFINITY, true}, Case{-INFINITY, true},
              Case{2.0f, false}, Case{2.01f, true}, Case{100.0f, true}, Case{1e4f, true}, Case{1e30f, true}}) {
            SCOPED_TRACE(name + " at " + std::to_string(temperature));
            // Read again for each case, since the accepted temperatures advance the counter.
            const int flowSteps = m.rig.flowSteps.load();
            try {
                const auto samples = speak(temperature);
                // Reached only if speaking returned, so a temperature marked as refused fails
                // here.
                EXPECT_FALSE(refused);
                EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float x) { return std::isfinite(x); }));
                if (name == "file") {
                    EXPECT_EQ(testing::readFile(output)->substr(0, 4), "RIFF");
                }
            } catch (const PocketTTSError &error) {
                EXPECT_TRUE(refused) << error.text();
                // rfind with position 0 tests for a prefix. How the value itself is printed after
                // 'got' is not checked.
                EXPECT_EQ(error.text().rfind("PocketTTS temperature must be a number from 0 to 2.0, got ", 0), 0u)
                    << error.text();
                EXPECT_EQ(m.rig.flowSteps.load(), flowSteps);
                if (name == "file") {
                    EXPECT_EQ(testing::readFile(output), "old recording");
                }
            }
        }
    }
}

TEST(PocketTtsManager, BlankOrInvalidTextIsRefusedOnEveryPathBeforeAnyModelRuns) {
    ManagerRig m;
    m.manager.initialize();
    const fs::path output = m.rig.home.path() / "speech.wav";
    testing::writeFile(output, "old recording");
    const PocketTtsVoiceData voice;
    const std::vector<std::pair<std::string, std::function<void(const std::string &)>>> paths{
        {"whole", [&](const std::string &text) { m.manager.synthesize(text); }},
        {"detailed", [&](const std::string &text) { m.manager.synthesizeDetailed(text); }},
        {"whole with voice data", [&](const std::string &text) { m.manager.synthesize(text, voice); }},
        {"streaming", [&](const std::string &text) { m.manager.synthesizeStreaming(text); }},
        {"streaming with voice data", [&](const std::string &text) { m.manager.synthesizeStreaming(text, voice); }},
        {"file", [&](const std::string &text) { m.manager.synthesizeToFile(text, output); }},
    };
    // Taken after initialize, whose warm-up has already run the models.
    const int conditionings = m.rig.condCalls.load(), flowSteps = m.rig.flowSteps.load();
    for (const auto &[name, speak] : paths)
        for (const auto &blank : testing::blankTexts) {
            SCOPED_TRACE(name + " " + std::string(blank.name));
            EXPECT_EQ(failure([&] { speak(std::string(blank.text)); }), "PocketTTS received empty text");
        }
    for (const auto &[name, speak] : paths)
        for (const auto &invalid : testing::invalidUtf8Texts) {
            SCOPED_TRACE(name + " " + std::string(invalid.name));
            // The message must also say where the text is invalid, in the wording each sample
            // carries with it.
            EXPECT_EQ(failure([&] { speak(std::string(invalid.text)); }),
                      "PocketTTS text is not valid UTF-8: " + std::string(invalid.location));
        }
    EXPECT_EQ(m.rig.condCalls.load(), conditionings);
    EXPECT_EQ(m.rig.flowSteps.load(), flowSteps);
    EXPECT_EQ(testing::readFile(output), "old recording");
    // Blank space around real text is accepted, so the refusal applies only when nothing else is
    // there.
    EXPECT_FALSE(m.manager.synthesizeDetailed(" Hi.\n").samples.empty());
}

TEST(PocketTtsManager, NonFiniteModelAudioIsAnErrorNeverAFile) {
    ManagerRig m;
    m.manager.initialize();
    const fs::path output = m.rig.home.path() / "speech.wav";
    testing::writeFile(output, "old recording");
    // The temperature of 0.5 is within range, so the error must come from checking the audio.
    // 'sample 0 of 1920' shows that the check looks at one frame, not at the whole 15 * 1920 =
    // 28800 samples.
    m.rig.infiniteMimiAt = 2;
    EXPECT_EQ(failure([&] { m.manager.synthesizeToFile("Hi.", output, std::nullopt, 0.5f); }),
              "PocketTTS produced non-finite audio at temperature 0.5: sample 0 of 1920 is inf");
    EXPECT_EQ(testing::readFile(output), "old recording");
}

TEST(PocketTtsManager, ClonedVoicesAreSavedLoadedAndSpoken) {
    ManagerRig m;
    m.manager.initialize();
    const fs::path file = m.rig.home.path() / "voice.safetensors";
    const auto cloned = m.manager.cloneVoice(std::vector<float>(48000, 0.2f));
    m.manager.saveClonedVoice(cloned, file);
    const auto loaded = m.manager.loadClonedVoice(file);
    // The prompt is compared exactly, with no tolerance: saving and loading must not change a
    // single float.
    EXPECT_EQ(loaded.promptLength, cloned.promptLength);
    EXPECT_EQ(loaded.audioPrompt, cloned.audioPrompt);
    const auto bytes = m.manager.synthesize("Hi.", loaded);
    // The same size as an utterance in a built-in voice, 57644 bytes.
    EXPECT_EQ(bytes.size(), 44u + 2u * 15u * 1920u);
}

} // namespace
} // namespace sonvale
