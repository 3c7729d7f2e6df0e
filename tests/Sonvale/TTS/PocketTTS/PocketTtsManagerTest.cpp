#include "PocketTtsSynthesisRig.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTtsManager.hpp"
#include "support/FileContents.hpp"

#include <gtest/gtest.h>

#include <future>

namespace sonvale {
namespace {

namespace fs = std::filesystem;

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
    const PocketTtsVoiceData voice;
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
    EXPECT_EQ(m.rig.loads.load(), 0);
    EXPECT_FALSE(manager.isAvailable());

    const auto cloned = manager.cloneVoice(std::vector<float>(24000, 0.1f));
    EXPECT_GE(cloned.promptLength, 1);

    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(manager.isVoiceCloningAvailable());
    const auto loads = m.rig.loads.load();
    EXPECT_EQ(manager.synthesizeDetailed("Hi.").frameCount, 15);

    // Cleanup refuses synthesis again; initialize makes it usable without reloading anything.
    manager.cleanup();
    EXPECT_EQ(failure(operations[0]), "PocketTTS model not initialized");
    manager.initialize();
    EXPECT_EQ(m.rig.loads.load(), loads);
    EXPECT_FALSE(manager.synthesize("Hi.").empty());
}

TEST(PocketTtsManager, DefaultVoiceAndItsReplacement) {
    ManagerRig m;
    m.manager.initialize();
    // Unknown voices are refused only when spoken.
    m.manager.setDefaultVoice("nobody");
    EXPECT_ANY_THROW(m.manager.synthesize("Hi."));
    EXPECT_FALSE(m.manager.synthesize("Hi.", std::string("alba")).empty());
    m.manager.setDefaultVoice("alba");
    const auto result = m.manager.synthesizeDetailed("Hi.");
    EXPECT_EQ(result.frameCount, 15);
    EXPECT_FALSE(result.eosStep.has_value());
}

TEST(PocketTtsManager, TwoSynthesesRunAtOnceWithTheirOwnNoise) {
    ManagerRig m;
    m.manager.initialize();
    // Each synthesis waits at its third step until the other one has reached it too.
    std::promise<void> firstThere, secondThere;
    auto firstReady = firstThere.get_future().share(), secondReady = secondThere.get_future().share();
    std::atomic<int> arrivals{0};
    m.rig.onStep = [&](int step) {
        if (step != 2)
            return;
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
    EXPECT_NE(a.samples, b.samples);
}

TEST(PocketTtsManager, SessionsWithOneSeedSpeakAlike) {
    ManagerRig m;
    m.manager.initialize();
    const auto speak = [&](std::optional<std::uint64_t> seed) {
        const auto session = m.manager.makeSession(std::nullopt, 0.7f, seed);
        session->enqueue("Hi there.");
        session->finish();
        std::vector<float> samples;
        const auto stream = session->frames();
        while (auto frame = stream->next())
            samples.insert(samples.end(), frame->samples.begin(), frame->samples.end());
        return samples;
    };
    EXPECT_EQ(speak(5), speak(5));
    EXPECT_NE(speak(5), speak(6));
}

TEST(PocketTtsManager, SynthesizeToFileReplacesTheFileOnlyWithANewOne) {
    ManagerRig m;
    m.manager.initialize();
    const fs::path output = m.rig.home.path() / "speech.wav";
    testing::writeFile(output, "old recording");

    // A failed synthesis keeps the old file, and leaves no temporary file behind.
    m.rig.failMimiAt = 1;
    EXPECT_EQ(failure([&] { m.manager.synthesizeToFile("Hi.", output); }), "mimi failed");
    EXPECT_EQ(testing::readFile(output), "old recording");

    m.rig.failMimiAt = -1;
    m.manager.synthesizeToFile("Hi.", output);
    const auto written = testing::readFile(output);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->substr(0, 4), "RIFF");
    EXPECT_EQ(written->size(), 44u + 2u * 15u * 1920u);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator(m.rig.home.path()))
        ++entries;
    // The store's model folder and the new file.
    EXPECT_EQ(entries, 2u);

    // An output folder that does not exist: the file system's error.
    EXPECT_THROW(m.manager.synthesizeToFile("Hi.", m.rig.home.path() / "missing" / "speech.wav"), std::system_error);
}

TEST(PocketTtsManager, ClonedVoicesAreSavedLoadedAndSpoken) {
    ManagerRig m;
    m.manager.initialize();
    const fs::path file = m.rig.home.path() / "voice.safetensors";
    const auto cloned = m.manager.cloneVoice(std::vector<float>(48000, 0.2f));
    m.manager.saveClonedVoice(cloned, file);
    const auto loaded = m.manager.loadClonedVoice(file);
    EXPECT_EQ(loaded.promptLength, cloned.promptLength);
    EXPECT_EQ(loaded.audioPrompt, cloned.audioPrompt);
    const auto bytes = m.manager.synthesize("Hi.", loaded);
    EXPECT_EQ(bytes.size(), 44u + 2u * 15u * 1920u);
}

} // namespace
} // namespace sonvale
