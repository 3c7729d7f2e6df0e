/*
 * Drives a fake diarizer through the Diarizer interface and checks what callers may rely on:
 * chunked processing, finalizing, whole-recording runs, enrollment and reset. The synthetic audio
 * is constant within each stretch, and its level decides which speaker slot the fake hears, so
 * expected segments can be read straight from the input. At 100 samples per second a frame is 10
 * samples and a chunk is 4 frames; audio short of a chunk waits until more arrives or the session
 * is finalized.
 */
#include "FakeDiarizer.hpp"

#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

namespace sonvale {
using sonvale::testing::FakeDiarizer;

namespace {

// `frames` model frames of the voice that the fake hears in slot `level` - 1 (level 0 is silence).
std::vector<float> voice(float level, std::int64_t frames) {
    return std::vector<float>(static_cast<std::size_t>(frames * FakeDiarizer::kSamplesPerFrame), level);
}

std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Gives each test its own loaded fake. The tests call it through the base reference, so they
// exercise the interface and not the fake's own members.
class DiarizerContract : public ::testing::Test {
protected:
    DiarizerContract() { fake.load(); }

    FakeDiarizer fake;
    Diarizer &diarizer = fake;
};

} // namespace

// Uses a plain TEST because the fixture would already have loaded the fake; GoogleTest does not
// let TEST and TEST_F share a suite name, hence the separate one.
TEST(DiarizerContractLifecycle, IsUnavailableUntilLoadedAndAfterCleanup) {
    FakeDiarizer fake;
    Diarizer &diarizer = fake;
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_THROW(diarizer.addAudio(voice(1, 4), std::nullopt), std::logic_error);
    fake.load();
    EXPECT_TRUE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.targetSampleRate(), 100);
    // The frame duration is a float, so the expected rate is 1.0 / 0.1f, slightly below 10;
    // comparing with 10.0 would fail.
    EXPECT_DOUBLE_EQ(*diarizer.modelFrameHz(), 1.0 / 0.1f);
    EXPECT_EQ(diarizer.numSpeakers(), diarizer.timeline()->speakerCapacity());
    diarizer.cleanup();
    EXPECT_FALSE(diarizer.isAvailable());
}

TEST_F(DiarizerContract, ProcessesOnlyCompleteChunks) {
    // Three frames are 30 samples, short of the 40 in a chunk, so they stay buffered and no update
    // comes back.
    EXPECT_FALSE(diarizer.process(voice(1, 3), std::nullopt));
    EXPECT_EQ(diarizer.timeline()->numFrames(), 0);

    // One more frame completes the chunk; audio at twice the rate is resampled to the model's.
    const auto update = diarizer.process(voice(1, 2), 200.0);
    // The 20 samples at 200 Hz became 10 at 100 Hz, one frame, which joins the three buffered ones
    // to make four.
    ASSERT_TRUE(update);
    EXPECT_EQ(diarizer.numFramesProcessed(), 4);
    EXPECT_TRUE(update->finalizedSegments.empty()); // the run is still open
    EXPECT_FALSE(diarizer.process());
}

TEST_F(DiarizerContract, FinalizeSessionFlushesOnce) {
    diarizer.addAudio(joined({voice(2, 5), voice(0, 1)}), std::nullopt);
    diarizer.process();
    // Six frames were added and process() took the first four. Flushing the other two counts as a
    // whole chunk, hence 8 processed frames, while the segment still ends at frame 5.
    const auto last = diarizer.finalizeSession();
    ASSERT_TRUE(last);
    EXPECT_EQ(diarizer.numFramesProcessed(), 8);
    const auto speaker = diarizer.timeline()->speakers().at(1);
    EXPECT_EQ(speaker->finalizedSegments(), (std::vector{DiarizerSegment(1, 0, 5, true, 0.1f)}));
    EXPECT_FALSE(diarizer.finalizeSession());

    // Once the session is finalized, even two full chunks of new audio produce no update.
    diarizer.addAudio(voice(1, 8), std::nullopt);
    EXPECT_FALSE(diarizer.process());
}

TEST_F(DiarizerContract, ProcessCompleteReportsProgressPerChunk) {
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> calls;
    const auto timeline = diarizer.processComplete(
        joined({voice(1, 3), voice(0, 2), voice(2, 4)}), std::nullopt, std::nullopt, true,
        [&](std::int64_t done, std::int64_t total, std::int64_t chunks) { calls.emplace_back(done, total, chunks); });
    EXPECT_EQ(timeline, diarizer.timeline());
    // Nine frames are 90 samples: two chunks of 40, then a last one holding 10. Progress stops at
    // the real total of 90 instead of counting the chunk as full.
    EXPECT_EQ(calls, (decltype(calls){{40, 90, 1}, {80, 90, 2}, {90, 90, 3}}));
    EXPECT_EQ(timeline->numTentativeFrames(), 0);
    EXPECT_EQ(timeline->speakers().at(0)->finalizedSegments(), (std::vector{DiarizerSegment(0, 0, 3, true, 0.1f)}));
    EXPECT_EQ(timeline->speakers().at(1)->finalizedSegments(), (std::vector{DiarizerSegment(1, 5, 9, true, 0.1f)}));
}

TEST_F(DiarizerContract, ProcessCompleteReadsAudioFiles) {
    sonvale::testing::TemporaryDirectory directory;
    const auto path = directory.path() / "voice.raw";
    const auto samples = joined({voice(0, 1), voice(2, 2), voice(0, 1)});
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is read back. The byte count assumes 4-byte floats.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    const auto timeline = diarizer.processComplete(path, std::nullopt, true, {});
    EXPECT_EQ(timeline->speakers().at(1)->finalizedSegments(), (std::vector{DiarizerSegment(1, 1, 3, true, 0.1f)}));
}

TEST_F(DiarizerContract, EnrollmentNamesASlotAndLeavesNoSegments) {
    diarizer.process(voice(2, 4), std::nullopt);
    // Enrollment fails when no slot is heard, as with silence, or when the audio is shorter than a
    // chunk. Neither failure may leave segments behind.
    EXPECT_FALSE(diarizer.enrollSpeaker(voice(0, 8), std::nullopt, "Nobody", false));
    EXPECT_FALSE(diarizer.enrollSpeaker(voice(1, 2), std::nullopt, "Too short", false));
    EXPECT_FALSE(diarizer.timeline()->hasSegments());

    const auto ann = diarizer.enrollSpeaker(voice(1, 8), std::nullopt, "Ann", false);
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->index(), 0);
    EXPECT_EQ(ann->description(), "Ann");
    EXPECT_FALSE(diarizer.timeline()->hasSegments());

    // The last argument decides whether an already named slot may be renamed. Without it the call
    // fails and the name stays; with it the same speaker object is returned under the new name.
    EXPECT_FALSE(diarizer.enrollSpeaker(voice(1, 8), std::nullopt, "Bea", false));
    EXPECT_EQ(ann->name(), "Ann");
    EXPECT_EQ(diarizer.enrollSpeaker(voice(1, 8), std::nullopt, "Bea", true), ann);
    EXPECT_EQ(ann->name(), "Bea");
}

TEST_F(DiarizerContract, ProcessCompleteKeepsEnrolledSpeakersOnlyWhenAsked) {
    struct Case {
        std::optional<bool> keeping;
        bool processedBefore;
        bool kept;
    };
    // With no explicit choice, enrolled names survive only if no ordinary audio was processed
    // before the call; the enrollment audio itself does not count.
    for (auto c :
         {Case{true, true, true}, {false, false, false}, {std::nullopt, false, true}, {std::nullopt, true, false}}) {
        SCOPED_TRACE(::testing::Message() << c.keeping.value_or(-1) << " " << c.processedBefore);
        diarizer.reset();
        diarizer.enrollSpeaker(voice(2, 8), std::nullopt, "Bea", false);
        if (c.processedBefore)
            diarizer.process(voice(1, 4), std::nullopt);
        // The voice falls in slot 1 again, so that speaker exists whether or not the enrollment
        // was kept, and only its name tells the cases apart.
        const auto timeline = diarizer.processComplete(voice(2, 4), std::nullopt, c.keeping, false, {});
        const auto speakers = timeline->speakers();
        ASSERT_TRUE(speakers.contains(1));
        EXPECT_EQ(speakers.at(1)->name(), c.kept ? std::optional<std::string>("Bea") : std::nullopt);
    }
}

TEST_F(DiarizerContract, ResetForgetsEnrolledNames) {
    diarizer.enrollSpeaker(voice(1, 8), std::nullopt, "Ann", false);
    diarizer.reset();
    EXPECT_TRUE(diarizer.timeline()->speakers().empty());
    diarizer.process(voice(1, 4), std::nullopt);
    diarizer.finalizeSession();
    // The same voice lands in slot 0 again, but with the name gone the description falls back to
    // the slot number.
    EXPECT_EQ(diarizer.timeline()->speakers().at(0)->description(), "Speaker 0");
}

} // namespace sonvale
