/*
 * Checks the streaming detector, which takes a state with each block and returns a new one, plus
 * an event when speech starts or ends. The model double answers with a block's first sample, so
 * filling a block with one value sets its probability. Pending silence and the count of processed
 * samples travel in the state, so sample positions refer to the whole stream and the returned
 * state has to go into the next call.
 */
#include "Sonvale/VAD/VadError.hpp"
#include "Sonvale/VAD/VadManager.hpp"
#include "VadTestModels.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {

using Kind = VadStreamEvent::Kind;

// The default length lets a case write {0.9F} for a full block and give a length only for a short
// one.
struct Fed {
    float probability;
    std::size_t length = 4096;
};

// Pairs an event with the index of the block that raised it, because an end is reported well after
// the sample it points to.
struct Seen {
    std::size_t call;
    Kind kind;
    std::int64_t sampleIndex;
    bool operator==(const Seen &) const = default;
};

// Feeds blocks whose first sample is the probability the double reports; returns the events and the
// final state.
std::pair<std::vector<Seen>, VadStreamState>
feed(VadManager &manager, const std::vector<Fed> &blocks,
     const VadSegmentationConfig &config = VadSegmentationConfig::defaultConfig()) {
    std::vector<Seen> events;
    auto state = manager.makeStreamState();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto result =
            manager.processStreamingChunk(std::vector<float>(blocks[i].length, blocks[i].probability), state, config);
        if (result.event)
            events.push_back({i, result.event->kind, result.event->sampleIndex});
        // Without this step every block would be judged as the first of a stream, and no silence
        // could build up.
        state = result.state;
    }
    return {events, state};
}

// Works on its own copy, so nested calls read from the inside out: the innermost run comes first
// in the stream.
std::vector<Fed> repeat(std::vector<Fed> blocks, Fed block, std::size_t count) {
    blocks.insert(blocks.end(), count, block);
    return blocks;
}

TEST(StreamingEvents, StartsAndEndsAsDocumented) {
    struct Case {
        const char *name;
        std::vector<Fed> blocks;
        std::vector<Seen> want;
    };
    // The pending end is the end of the first silent block, and speech closes once 12,000 more
    // samples pass. In the first case that is 24,576; block 8 ends at 36,864, which is 12,288
    // later, and the event reports 24,576 + 1,600 - 4,096 = 22,080. In the second case a pending
    // end kept from block 2 would have closed speech by block 7.
    const std::vector<Case> cases{
        {"start at sample 0, end with the fourth silent block",
         repeat(repeat({}, {0.9F}, 5), {0.1F}, 5),
         {{0, Kind::speechStart, 0}, {8, Kind::speechEnd, 22080}}},
        {"resumed speech clears the pending end",
         repeat(repeat(repeat(repeat({}, {0.9F}, 2), {0.1F}, 2), {0.9F}, 1), {0.1F}, 3),
         {{0, Kind::speechStart, 0}}},
        {"equal to the speech threshold is speech; equal to the silence threshold is not silence",
         repeat({{0.85F}}, {VadSegmentationConfig::defaultConfig().silenceThreshold(0.85F)}, 6),
         {{0, Kind::speechStart, 0}}},
        {"a short block advances by its own length",
         {{0.1F}, {0.1F}, {0.9F, 1000}},
         {{2, Kind::speechStart, 8192 - 1600}}},
        {"silence between the thresholds keeps the pending end",
         {{0.9F}, {0.1F}, {0.75F}, {0.75F}, {0.1F}},
         {{0, Kind::speechStart, 0}, {4, Kind::speechEnd, 8192 + 1600 - 4096}}},
    };
    for (const auto &c : cases) {
        VadManager manager(VadConfig::defaultConfig(), testing::scriptedVadModel());
        EXPECT_EQ(feed(manager, c.blocks).first, c.want) << c.name;
    }
}

TEST(StreamingEvents, PendingSilenceIsRememberedInTheState) {
    VadManager manager(VadConfig::defaultConfig(), testing::scriptedVadModel());
    const auto [events, state] = feed(manager, {{0.9F}, {0.9F}, {0.1F}});
    // One silent block does not end speech; it only sets the pending end.
    EXPECT_TRUE(state.triggered);
    EXPECT_EQ(state.tempEndSample, std::optional<std::int64_t>(3 * 4096));
    EXPECT_EQ(state.processedSamples, 3 * 4096);
    EXPECT_EQ(state.modelState.hiddenState.at(0), 3.0F); // the model state advanced once per block
}

TEST(StreamingEvents, TimesAreRoundedToTheResolution) {
    struct Case {
        std::size_t silentLength;
        int resolution;
        double time;
    };
    // Speech after `silentLength` samples starts 1,600 samples before it.
    for (const auto &c :
         {Case{25600, 2, 1.5}, Case{1700, 2, 0.01}, Case{1700, 1, 0.0}, Case{9600 + 1600 - 8, 3, 0.6}}) {
        // The first block moves the stream on by its full length, even at 25,600 samples: (25,600
        // - 1,600) / 16,000 = 1.5 s. The last case gives 0.5995, which rounds up to 0.6 at three
        // digits.
        VadManager manager(VadConfig::defaultConfig(), testing::scriptedVadModel());
        const auto first =
            manager.processStreamingChunk(std::vector<float>(c.silentLength, 0.1F), manager.makeStreamState());
        const auto second = manager.processStreamingChunk(std::vector<float>(4096, 0.9F), first.state,
                                                          VadSegmentationConfig::defaultConfig(), true, c.resolution);
        ASSERT_TRUE(second.event && second.event->time) << c.silentLength;
        EXPECT_DOUBLE_EQ(*second.event->time, c.time) << c.silentLength;
        // Starts from first.state again, where speech has not begun, so the same start event is
        // raised, this time without asking for a time.
        const auto untimed = manager.processStreamingChunk(std::vector<float>(4096, 0.9F), first.state);
        EXPECT_FALSE(untimed.event->time.has_value());
    }
}

TEST(StreamingEvents, BlockStepErrorsLeaveTheCallersStateUsable) {
    VadManager broken(VadConfig::defaultConfig(),
                      testing::scriptedVadModel({"", "new_hidden_state", "new_cell_state"}));
    // A state from mid-stream, with speech open and 8,192 samples processed. The same object goes
    // to the working manager after the throw, and one more block must bring it to 12,288.
    const auto state = VadStreamState{VadState::initial(), true, 4096, 8192};
    EXPECT_THROW(broken.processStreamingChunk(std::vector<float>(4096, 0.1F), state), VadError);
    VadManager working(VadConfig::defaultConfig(), testing::scriptedVadModel());
    EXPECT_EQ(working.processStreamingChunk(std::vector<float>(4096, 0.1F), state).state.processedSamples, 12288);
}

} // namespace
} // namespace sonvale
