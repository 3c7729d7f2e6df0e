/*
 * Checks how one of three decodes of the same audio, A, B and C, is chosen by token count, mean
 * confidence and agreement, with A as the fallback. The threshold tests feed hand-made token lists
 * straight to the arbitration and read the chosen layout and its log line. The later tests run
 * whole recordings through scripted models with arbitration switched on, and decode single chunks
 * to see which samples the window near the end of the audio takes.
 */
#include "../TDT/ParakeetDoubles.hpp"
#include "Sonvale/ASR/Parakeet/ASRResult.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Sonvale/Shared/ArrayAudioSampleSource.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sonvale {
namespace {
namespace dual_decode_test {

using testing::parakeet::frameStampedSamples;
using testing::parakeet::recordingFrameScript;
using testing::parakeet::scriptedParakeetSet;
using testing::parakeet::stampedFrame;
using testing::tdt::FrameScript;
using Chunk = std::vector<ChunkToken>;
using Probe = ChunkProcessor::DualDecodeProbe;

ChunkProcessor processorOver(const std::vector<float> &samples) {
    const auto total = static_cast<std::int64_t>(samples.size());
    return ChunkProcessor(std::make_shared<const ArrayAudioSampleSource>(samples), total, AppLogger("ChunkProcessor"),
                          2.0, 1280, 0);
}

// `count` tokens with ids 1, 2, … ten frames apart from `frame`, all of one confidence.
Chunk tokens(int count, float confidence, int frame = 0) {
    Chunk chunk;
    for (int i = 0; i < count; ++i)
        chunk.push_back({i + 1, frame + 10 * i, confidence, 1});
    return chunk;
}

TEST(DualDecodeArbitration, DecisionAtTheThresholdEnds) {
    // Arbitration works on the token lists alone, so a processor over no samples is enough.
    const auto processor = processorOver({});
    // Means at the ends of the bands: each list's running sum is exact, so its mean is the value given.
    const float low = 0.47f, high = 0.53f;
    struct Case {
        const char *name;
        Probe probe;
        char expected;
    };
    // C needs 1.15 times A's tokens (23 of 20 passes, 22 does not), a mean that may lie 0.03 to
    // either side of A's, and agreement with A, which a shift of 13 frames destroys. B may lose
    // tokens down to 0.6 of A's count, but its mean must be more than 0.001 above A's: 0.501
    // against 0.5 fails, 0.502 wins. An empty A or a NaN mean in A or C leaves A in place.
    const std::vector<Case> cases{
        {"C at a ratio of exactly 1.15", {{tokens(20, 0.5f)}, {tokens(20, 0.5f)}, {tokens(23, 0.5f)}}, 'C'},
        {"C at 1.1 is too few", {{tokens(20, 0.5f)}, {tokens(20, 0.5f)}, {tokens(22, 0.5f)}}, 'A'},
        {"C with meanA + 0.03", {{tokens(1, low)}, {tokens(1, low)}, {tokens(2, low + 0.03f)}}, 'C'},
        {"C with meanA - 0.03", {{tokens(1, high)}, {tokens(1, high)}, {tokens(2, high - 0.03f)}}, 'C'},
        {"C less sure than A", {{tokens(4, 0.6f)}, {tokens(4, 0.6f)}, {tokens(5, 0.5f)}}, 'A'},
        {"C disagreeing", {{tokens(20, 0.5f)}, {tokens(20, 0.5f)}, {tokens(23, 0.5f, 13)}}, 'A'},
        {"B at 0.9", {{tokens(10, 0.5f)}, {tokens(9, 0.75f)}, {tokens(10, 0.5f)}}, 'B'},
        {"B at 0.6", {{tokens(10, 0.5f)}, {tokens(6, 0.75f)}, {tokens(10, 0.5f)}}, 'B'},
        {"B at 0.5 lost too much", {{tokens(10, 0.5f)}, {tokens(5, 0.75f)}, {tokens(10, 0.5f)}}, 'A'},
        {"B with meanA + 0.001", {{tokens(3, 0.5f)}, {tokens(2, 0.5f + 0.001f)}, {tokens(3, 0.5f)}}, 'A'},
        {"B above meanA + 0.001", {{tokens(3, 0.5f)}, {tokens(2, 0.502f)}, {tokens(3, 0.5f)}}, 'B'},
        {"no tokens in A", {{{}}, {tokens(3, 0.9f)}, {tokens(9, 0.9f)}}, 'A'},
        {"NaN in C", {{tokens(20, 0.5f)}, {tokens(20, 0.5f)}, {tokens(23, std::nanf(""))}}, 'A'},
        {"NaN in A", {{tokens(10, std::nanf(""))}, {tokens(8, 0.9f)}, {tokens(12, 0.5f)}}, 'A'},
    };
    for (const auto &c : cases)
        EXPECT_EQ(processor.arbitrate(c.probe).layout, c.expected) << c.name;

    EXPECT_EQ(processor.arbitrate({{tokens(20, 0.5f)}, {tokens(20, 0.5f)}, {tokens(23, 0.5f)}}).probeLine,
              "[dual-decode probe] A=(n=20, conf=0.5) B=(n=20, conf=0.5) C=(n=23, conf=0.5) B/A=1.0 C/A=1.15 "
              "C-agree=1.0 -> C");
    // Empty lists have a mean of -inf, and the ratios and the agreement are given as 1.0 instead
    // of dividing by zero.
    EXPECT_EQ(processor.arbitrate({}).probeLine, "[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) "
                                                 "C=(n=0, conf=-inf) B/A=1.0 C/A=1.0 C-agree=1.0 -> A");
    EXPECT_NE(processor.arbitrate({{tokens(20, 0.5f)}, {tokens(20, 0.5f)}, {tokens(23, std::nanf(""))}})
                  .probeLine.find("C=(n=23, conf=nan)"),
              std::string::npos);
}

TEST(DualDecodeArbitration, AgreementCountsEachTokenOfAOnceAtItsOwnProbeIndex) {
    const auto processor = processorOver({});
    // Cuts the value out of the log line: "C-agree=" has 8 characters, and the value ends at the
    // next space.
    const auto agreement = [&](Probe probe) {
        const std::string line = processor.arbitrate(probe).probeLine;
        const auto at = line.find("C-agree=");
        return line.substr(at + 8, line.find(' ', at) - at - 8);
    };
    // A token of A agrees when C has the same id at most 12 frames away in either direction; 13
    // frames are too many.
    EXPECT_EQ(agreement({{tokens(4, 0.5f)}, {}, {tokens(4, 0.5f, 12)}}), "1.0");
    EXPECT_EQ(agreement({{tokens(4, 0.5f)}, {}, {tokens(4, 0.5f, -12)}}), "1.0");
    EXPECT_EQ(agreement({{tokens(4, 0.5f)}, {}, {tokens(4, 0.5f, 13)}}), "0.0");
    // The same tokens with their probe chunks swapped do not agree, since only lists at the same
    // index are compared.
    EXPECT_EQ(agreement({{{{1, 10, 0.5f, 1}}, {{2, 300, 0.5f, 1}}}, {}, {{{2, 300, 0.5f, 1}}, {{1, 10, 0.5f, 1}}}}),
              "0.0");
    // C holds token 1 twice and token 2 not at all. One of A's two tokens is found, giving 0.5;
    // counting C's matches instead would give 1.0.
    EXPECT_EQ(agreement({{{{1, 10, 0.5f, 1}, {2, 20, 0.5f, 1}}}, {}, {{{1, 10, 0.5f, 1}, {1, 11, 0.5f, 1}}}}), "0.5");
}

TEST(DualDecodeArbitration, ProgressAndResultForOneToFiveChunks) {
    struct Case {
        std::size_t samples;
        std::vector<double> progress;
    };
    // Progress is a fraction of the chunk count, but not every chunk reports: four chunks give 1/4
    // and then 1, five give 1/5, 4/5 and 1.
    for (const Case &c :
         {Case{200000, {1.0}}, Case{300000, {0.5, 1.0}}, Case{700000, {0.25, 1.0}}, Case{900000, {0.2, 0.8, 1.0}}}) {
        // The division drops a partial last frame, so 200000 samples give 156 frames and no word
        // is placed in the remainder.
        const int frames = static_cast<int>(c.samples / 1280);
        std::map<int, FrameScript> words;
        std::string expected;
        for (int frame = 5, id = 1; frame < frames; frame += 10, id = id % 63 + 1) {
            words.emplace(frame, FrameScript{{id}});
            expected += (expected.empty() ? "w" : " w") + std::to_string(id);
        }
        auto set = scriptedParakeetSet(AsrModelVersion::v3, recordingFrameScript(words));
        AsrManager manager(ASRConfig({.dualDecodeArbitration = true, .seamGapRepair = true}), *set.models);
        testing::LogCapture log;
        std::vector<double> progress;
        // The temporary samples live until the end of this full expression, which includes the
        // whole `process` call.
        const ASRResult result = processorOver(frameStampedSamples(c.samples))
                                     .process(
                                         manager, std::chrono::system_clock::now(),
                                         [&](double value) { progress.push_back(value); }, std::nullopt);
        EXPECT_EQ(result.text, expected) << c.samples;
        EXPECT_EQ(progress, c.progress) << c.samples;
        // The decision is logged even when the recording is a single chunk.
        EXPECT_TRUE(log.containsFragment("[dual-decode probe] A=(n=")) << c.samples;
    }
}

TEST(DualDecodeArbitration, TheChunkReachingTheEndTakesAudioBeforeItsStart) {
    const auto samples = frameStampedSamples(500000);
    auto set = scriptedParakeetSet(AsrModelVersion::v3,
                                   recordingFrameScript({{300, FrameScript{{7}}}, {330, FrameScript{{8}}}}));
    AsrManager manager(ASRConfig(), *set.models);
    const auto processor = processorOver(samples);
    const auto decode = [&](std::int64_t start, std::int64_t speechEnd) {
        return processor.decodeOneChunk(start, 239360, 0, speechEnd, manager, 2, 240000, std::nullopt);
    };
    // Tells length and first frame of the latest preprocessor call, so it has to be called right
    // after the decode it is about.
    const auto lastRead = [&] {
        const auto calls = set.preprocessor->calls();
        const auto &call = calls.back();
        return std::make_pair(static_cast<std::int64_t>(call.at("audio_length")[0]),
                              stampedFrame(call.at("audio_signal")[0]));
    };

    // The chunk starts at frame 324 and has only 85280 samples left. Its window moves back to
    // 500000 - 239360 = 260640, rounded up to frame 204 (sample 261120), which leaves 238880
    // samples. Word 7 at frame 300 is inside the window but before the chunk's start, so only word
    // 8 is returned, at its recording frame.
    const auto widened = decode(414720, 500000);
    ASSERT_EQ(widened.size(), 1U);
    EXPECT_EQ(widened[0].token, 8);
    EXPECT_EQ(widened[0].timestamp, 330);
    EXPECT_EQ(lastRead(), std::make_pair(std::int64_t{238880}, std::optional<int>(204)));

    // This chunk would end at 446720, before the end of the speech, so it is read from its own
    // start at full length.
    decode(207360, 500000);
    EXPECT_EQ(lastRead(), std::make_pair(std::int64_t{239360}, std::optional<int>(162)));

    // The limit is the end of speech, not of the recording: 450000 - 239360 = 210640 rounds up to
    // frame 165. The window keeps its full length, as there is audio beyond 450000.
    decode(414720, 450000);
    EXPECT_EQ(lastRead(), std::make_pair(std::int64_t{239360}, std::optional<int>(165)));

    // A chunk that starts after the speech has ended returns nothing and never reaches the
    // preprocessor.
    const auto calls = set.preprocessor->calls().size();
    EXPECT_TRUE(decode(460800, 450000).empty());
    EXPECT_EQ(set.preprocessor->calls().size(), calls);
}

} // namespace dual_decode_test
} // namespace
} // namespace sonvale
