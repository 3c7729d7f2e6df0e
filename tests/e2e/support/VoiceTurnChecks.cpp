/*
 * Picks one voice's turns out of a script and compares them by position with a slot's finalized
 * segments, so both must run in the same order.
 */
#include "VoiceTurnChecks.hpp"

#include "Sonvale/Diarizer/DiarizerTimeline.hpp"

#include <gtest/gtest.h>

namespace sonvale::testing {

void expectVoiceTurns(const DiarizerTimeline &timeline, std::int64_t slot, standins::ToneVoice voice,
                      const std::vector<standins::VoiceTurn> &script, double frameSeconds, double toleranceFrames) {
    const auto speakers = timeline.speakers();
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_TRUE(speakers.count(slot)) << "slot " << slot;
    const auto segments = speakers.at(slot)->finalizedSegments();
    std::vector<standins::VoiceTurn> expected;
    for (const auto &turn : script)
        if (turn.voice == voice)
            expected.push_back(turn);
    // Equal counts keep expected[i] in range below.
    ASSERT_EQ(segments.size(), expected.size()) << "slot " << slot;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // Script times become frames: at 0.08 s a frame, a start at 2.0 s is expected at frame 25,
        // and a tolerance of 2 accepts 23 to 27.
        EXPECT_NEAR(static_cast<double>(segments[i].startFrame), expected[i].startSeconds / frameSeconds,
                    toleranceFrames)
            << "slot " << slot << " turn " << i;
        EXPECT_NEAR(static_cast<double>(segments[i].endFrame), expected[i].endSeconds / frameSeconds, toleranceFrames)
            << "slot " << slot << " turn " << i;
    }
}

} // namespace sonvale::testing
