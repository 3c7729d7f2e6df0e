/*
 * Checks how a long recording is cut into overlapping chunks: chunk length and stride, where
 * chunks start, when a start gets a warm-up prefix, and where speech ends. Signals are tones with
 * silenced or softened stretches, so the energy at each frame boundary is known and the expected
 * starts can be worked out in frames. A processor reads samples through a source object; a
 * recording source stands in where the reads themselves matter, to check their bounds or to make
 * them fail. The last tests cover failing reads and settings refused at construction.
 */
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Sonvale/Shared/ArrayAudioSampleSource.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonvale {
namespace {

using Decision = ChunkProcessor::ChunkStartDecision;
using Decisions = std::vector<Decision>;
// The number of samples in a frame, 1280 here. Expected positions are written as multiples of it
// because the aligned starts fall on frame boundaries.
constexpr std::int64_t F = ChunkProcessor::frameSamples;

// A loud tone (whole cycles in every frame, so all loud windows have nearly the same energy) with
// stretches scaled down.
struct Signal {
    // The tone has a period of 64 samples, so a frame holds exactly 20 cycles. Energy goes with
    // the square of the amplitude: scaling by sqrt(0.2) leaves a fifth of it.
    std::vector<float> samples;

    explicit Signal(std::int64_t count, float amplitude = 0.1f) : samples(static_cast<std::size_t>(count)) {
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * static_cast<double>(i % 64) / 64.0));
    }
    // The range is half-open. Returning the signal itself lets several stretches be chained in one
    // expression.
    Signal &scale(std::int64_t from, std::int64_t to, float factor) {
        for (std::int64_t i = from; i < to; ++i)
            samples[static_cast<std::size_t>(i)] *= factor;
        return *this;
    }
    Signal &silence(std::int64_t from, std::int64_t to) { return scale(from, to, 0.0f); }
};

// Records every read, so tests can check that windows stay inside the recording, and fails from the
// read numbered `failAt` on.
struct RecordingSource : AudioSampleSource {
    std::vector<float> samples;
    std::size_t failAt = std::numeric_limits<std::size_t>::max();
    // Reading is a const operation, yet it has to note the read, so the lock and the list are
    // mutable.
    mutable std::mutex lock;
    mutable std::vector<std::pair<std::int64_t, std::int64_t>> reads;

    explicit RecordingSource(std::vector<float> samples) : samples(std::move(samples)) {}
    std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples.size()); }
    void copySamples(float *destination, std::int64_t offset, std::int64_t count) const override {
        std::lock_guard guard(lock);
        // A failing read is not added to the list, so the count stays at failAt and every later
        // read fails as well.
        if (reads.size() >= failAt)
            throw std::runtime_error("sample file vanished");
        reads.emplace_back(offset, count);
        copyClamped(samples.data(), sampleCount(), destination, offset, count);
    }
};

ChunkProcessor processorOver(std::vector<float> samples, double overlapSeconds = 2.0, std::int64_t warmupFrames = 0) {
    // The length is taken before the samples are moved into the source; reading it inside the call
    // below could find the vector already empty.
    const auto total = static_cast<std::int64_t>(samples.size());
    return ChunkProcessor(std::make_shared<const ArrayAudioSampleSource>(std::move(samples)), total,
                          AppLogger("ChunkProcessor"), overlapSeconds, 1280, warmupFrames);
}

TEST(ChunkProcessorLayout, ChunkLengthStrideAndPrefixes) {
    // Both processors overlap by 2 s, which is 32000 samples or 25 frames, and differ in the
    // warm-up setting alone: 0 frames against 4.
    const auto batch = processorOver({});
    const auto warm = processorOver({}, 2.0, 4);
    using Layout = ChunkProcessor::ChunkLayout;
    // With the first argument true, one frame of each chunk is given up for the 1280 samples of
    // context: 239360 - 1280 = 238080, and less the 32000 of overlap the stride is 206080. The
    // warm-up setting has no effect in this mode, whatever the model version.
    for (const auto version : allAsrModelVersions)
        EXPECT_EQ(warm.chunkLayout(true, version), (Layout{238080, 206080, 1280, 0})) << caseName(version);
    EXPECT_EQ(batch.chunkLayout(false, AsrModelVersion::v3), (Layout{239360, 207360, 0, 0}));
    for (const auto version :
         {AsrModelVersion::v3, AsrModelVersion::redux, AsrModelVersion::ultra, AsrModelVersion::plorra2})
        EXPECT_EQ(warm.chunkLayout(false, version), (Layout{239360, 207360, 0, 4 * F})) << caseName(version);
    // These versions, and a missing version, get no warm-up prefix even though the processor is
    // set up for 4 frames.
    for (const auto version : {AsrModelVersion::v2, AsrModelVersion::tdtCtc110m, AsrModelVersion::tdtJa})
        EXPECT_EQ(warm.chunkLayout(false, version).warmupPrefixSamples, 0) << caseName(version);
    EXPECT_EQ(warm.chunkLayout(false, std::nullopt).warmupPrefixSamples, 0);

    struct Case {
        double overlap;
        std::int64_t chunk, stride;
    };
    // The overlap is capped at half the chunk, so 100 s over 12800 samples gives a stride of 6400.
    // An overlap shorter than a frame, such as 0.05 s or 800 samples, drops to none, and the
    // stride is never below one frame, even for a chunk of 640 samples.
    for (const auto c : {Case{2.0, 2560, 1280},
                         {2.0, 1280, 1280},
                         {2.0, 640, 1280},
                         {0.0, 12800, 12800},
                         {0.05, 12800, 12800},
                         {100.0, 12800, 6400},
                         {2.0, 238080, 206080}})
        EXPECT_EQ(processorOver({}, c.overlap).strideSamples(c.chunk), c.stride) << c.overlap << " " << c.chunk;
}

TEST(ChunkProcessorLayout, RegularStartsCoverEveryStrideBelowTheTotal) {
    struct Case {
        std::int64_t total;
        std::vector<std::int64_t> starts;
    };
    // A start is made for each multiple of the stride strictly below the total, so 300 samples end
    // with a start at 200 and 301 add one at 300. An empty recording still gets the start at 0.
    for (const auto &c :
         {Case{0, {0}}, {100, {0}}, {100, {0}}, {101, {0, 100}}, {300, {0, 100, 200}}, {301, {0, 100, 200, 300}}}) {
        const auto decisions =
            processorOver(std::vector<float>(static_cast<std::size_t>(c.total))).regularChunkStarts(100);
        std::vector<std::int64_t> starts;
        for (const auto &d : decisions) {
            starts.push_back(d.start);
            EXPECT_FALSE(d.useWarmupPrefix);
        }
        EXPECT_EQ(starts, c.starts) << c.total;
    }
    // A stride of zero would never advance, so it is refused.
    EXPECT_THROW(processorOver({1.0f}).regularChunkStarts(0), ASRError);
}

TEST(ChunkProcessorLayout, SilenceAlignedStartsFollowTheSearchRules) {
    // Chunks of 40 frames with a stride of 30 over 100 frames: nominal starts at frames 30, 60 and 90,
    // and maxStart lies 34 frames after the previous start.
    struct Case {
        const char *name;
        Signal signal;
        Decisions want;
        bool canUseWarmupPrefix = false;
    };
    // The outcomes below follow from a few figures: a boundary is scored over one frame on either
    // side, the wide search begins 50 frames before the nominal start but never before frame 1,
    // and a start has to lie after the previous one. In full silence this gives max(1, 30 - 50) =
    // 1, then 60 - 50 = 10 and 90 - 50 = 40.
    const std::int64_t total = 100 * F;
    std::vector<Case> cases;
    cases.push_back({"digital silence: first candidate of each wide search",
                     Signal(total, 0.0f),
                     {{0, false}, {1 * F, false}, {10 * F, false}, {40 * F, false}}});
    cases.push_back({"loud everywhere: nominal starts",
                     Signal(total),
                     {{0, false}, {30 * F, false}, {60 * F, false}, {90 * F, false}}});
    cases.push_back({"quiet boundary near a nominal start",
                     Signal(total).silence(27 * F, 29 * F),
                     {{0, false}, {28 * F, false}, {60 * F, false}, {90 * F, false}}});
    // The later quiet boundary is taken by the next search; the last start is then capped at maxStart.
    cases.push_back({"equal quiet boundaries: the earlier wins",
                     Signal(total).silence(19 * F, 21 * F).silence(24 * F, 26 * F),
                     {{0, false}, {20 * F, false}, {25 * F, false}, {59 * F, false}}});
    // A quiet boundary at maxStart (34) is taken; the next search does not retake it at the previous
    // start (which would be pushed on by a stride, to 64).
    cases.push_back({"quiet boundary at maxStart, then at the previous start",
                     Signal(total).silence(33 * F, 35 * F),
                     {{0, false}, {34 * F, false}, {60 * F, false}, {90 * F, false}}});
    cases.push_back({"quiet boundary beyond maxStart waits for the next start",
                     Signal(total).silence(34 * F, 36 * F),
                     {{0, false}, {30 * F, false}, {35 * F, false}, {69 * F, false}}});
    // A partly quiet boundary (a fifth of the energy) is too loud for the wide search but passes the
    // narrow one.
    cases.push_back({"narrow search",
                     Signal(total).scale(31 * F, 33 * F, std::sqrt(0.2f)),
                     {{0, false}, {32 * F, false}, {60 * F, false}, {90 * F, false}}});
    // The softened boundary at frame 23 lies seven frames before the nominal start at 30, too far
    // for the narrow search, whereas frame 32 in the case before was two frames after it.
    cases.push_back({"narrow search outside its reach",
                     Signal(total).scale(22 * F, 24 * F, std::sqrt(0.2f)),
                     {{0, false}, {30 * F, false}, {60 * F, false}, {90 * F, false}}});
    // Speech right after the quiet boundary asks for a warm-up prefix, but the nominal start and the
    // end of the chunk are loud: the nominal start is kept instead.
    cases.push_back({"warm-up wanted, loud fallback",
                     Signal(total).silence(27 * F, 29 * F),
                     {{0, false}, {30 * F, false}, {60 * F, false}, {90 * F, false}},
                     true});
    cases.push_back({"warm-up wanted, quiet chunk end",
                     Signal(total).silence(27 * F, 29 * F).silence(61 * F, 63 * F),
                     {{0, false}, {28 * F, true}, {62 * F, true}, {90 * F, false}},
                     true});
    // The quiet runs on for 3200 samples after frame 28, which is 200 ms at 16 kHz, so that start
    // is kept without a prefix. The loud nominal starts at 60 and 90 are not marked for one
    // either, although prefixes are allowed.
    cases.push_back({"quiet boundary followed by 200 ms of quiet",
                     Signal(total).silence(27 * F, 28 * F + 3200),
                     {{0, false}, {28 * F, false}, {60 * F, false}, {90 * F, false}},
                     true});
    for (auto &c : cases) {
        auto source = std::make_shared<RecordingSource>(c.signal.samples);
        const ChunkProcessor processor(source, total, AppLogger("ChunkProcessor"), 2.0, 1280, 0);
        EXPECT_EQ(processor.silenceAlignedChunkStarts(40 * F, 30 * F, c.canUseWarmupPrefix), c.want) << c.name;
        // Searches near either end of the recording must clip their windows: no read may be empty,
        // start below zero or run past the total.
        for (const auto &[offset, count] : source->reads)
            EXPECT_TRUE(offset >= 0 && count > 0 && offset + count <= total) << c.name << " " << offset << "+" << count;
    }
}

TEST(ChunkProcessorLayout, SilenceAlignedStartsNearTheBeginningSearchFromFrameOne) {
    // Nominal start at frame 10 (wide search from frame 1) and at frame 5 (narrow search from frame 1).
    const auto quietAtOne = processorOver(Signal(40 * F).silence(0, 2 * F).samples);
    EXPECT_EQ(quietAtOne.silenceAlignedChunkStarts(20 * F, 10 * F, false),
              (Decisions{{0, false}, {F, false}, {15 * F, false}, {29 * F, false}}));
    // Frame 1 has a fifth of the loud energy, too much for the wide search, so the narrow one has
    // to find it. The next nominal start, 10, is within 1 + 14 and stays as it is.
    const auto partlyQuietAtOne = processorOver(Signal(12 * F).scale(0, 2 * F, std::sqrt(0.2f)).samples);
    EXPECT_EQ(partlyQuietAtOne.silenceAlignedChunkStarts(20 * F, 5 * F, false),
              (Decisions{{0, false}, {F, false}, {10 * F, false}}));
}

TEST(ChunkProcessorLayout, SilenceAlignedStartsUseTheUpperMedianAndNeverGoBack) {
    // Four candidates (frames 1 to 4, maxStart at frame 4) with energies 0.55, 0.1, 0.25 and 0.7 of a
    // loud boundary: the upper median 0.55 accepts frame 2 in the narrow search, the lower one would not.
    const auto evenCount =
        processorOver(Signal(10 * F).scale(F, 3 * F, std::sqrt(0.1f)).scale(3 * F, 4 * F, std::sqrt(0.4f)).samples);
    EXPECT_EQ(evenCount.silenceAlignedChunkStarts(10 * F, 5 * F, false), (Decisions{{0, false}, {2 * F, false}}));
    // Chunks of six frames leave no room after the previous start: each start moves on by a stride.
    const auto tight = processorOver(std::vector<float>(18 * F, 0.0f));
    EXPECT_EQ(tight.silenceAlignedChunkStarts(6 * F, 4 * F, false),
              (Decisions{{0, false}, {4 * F, false}, {8 * F, false}, {12 * F, false}, {16 * F, false}}));
}

TEST(ChunkProcessorLayout, SilenceAlignedStartsAtRealSizeOverSilence) {
    const auto processor = processorOver(std::vector<float>(500000, 0.0f));
    const auto layout = processor.chunkLayout(true, AsrModelVersion::v3);
    // The stride is 161 frames, and over silence the first candidate wins: 161 - 50 = 111 and 322
    // - 50 = 272. The next nominal start, 483, lies past the end at about 390.6 frames.
    EXPECT_EQ(processor.silenceAlignedChunkStarts(layout.chunkSamples, layout.strideSamples, false),
              (Decisions{{0, false}, {111 * F, false}, {272 * F, false}}));
    EXPECT_EQ(processor.regularChunkStarts(layout.strideSamples).size(), 3u);
}

TEST(ChunkProcessorLayout, WarmupPrefixLooksAtTheNext200Milliseconds) {
    const std::int64_t total = 20000;
    struct Case {
        const char *name;
        Signal signal;
        std::int64_t at;
        bool want;
    };
    // The 3200 samples are looked at in ten blocks of 320, and a single loud block is enough to
    // ask for the prefix: silence up to 10880 leaves just the tenth block loud. Fewer than 3200
    // samples before the end also ask for it, even when they are quiet.
    const std::vector<Case> cases{
        {"at the end", Signal(total), total, true},
        {"beyond the end", Signal(total), total + 5, true},
        {"quiet up to the end", Signal(total).silence(total - 2000, total), total - 2000, true},
        {"200 ms of quiet", Signal(total).silence(8000, 11200), 8000, false},
        {"loud tenth block", Signal(total).silence(8000, 10880), 8000, true},
        {"loud first block", Signal(total), 8000, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(processorOver(c.signal.samples).shouldUseWarmupPrefix(c.at), c.want) << c.name;
}

TEST(ChunkProcessorLayout, BoundaryScoreIsTheMeanEnergyAroundTheCentre) {
    std::vector<float> samples(1000, 0.0f);
    for (std::size_t i = 500; i < 1000; ++i)
        samples[i] = 0.5f;
    const auto processor = processorOver(samples);
    // Half of the window is silent and half has an energy of 0.5 * 0.5 = 0.25, so the mean is
    // 0.125. The mean is taken over the samples that exist, so clipping at the end does not lower
    // the 0.25 below.
    EXPECT_NEAR(processor.boundaryEnergyScore(500, 100), 0.125f, 1e-6f);
    EXPECT_NEAR(processor.boundaryEnergyScore(950, 100), 0.25f, 1e-6f); // window clipped at the end
    EXPECT_FLOAT_EQ(processor.boundaryEnergyScore(2000, 100), 0.0f);    // empty window
}

TEST(ChunkProcessorLayout, SpeechEndIsTheEndOfTheLastLoudWindow) {
    const std::int64_t total = 160000;
    struct Case {
        const char *name;
        std::vector<float> samples;
        std::int64_t want;
    };
    // When no window is loud enough, the whole length is returned, so a very quiet recording is
    // not cut to nothing. In the early-ending case the 63rd window from the end is the last with
    // sound in it, and its end lies 62 frames before the total.
    const std::vector<Case> cases{
        {"loud to the end", Signal(total).samples, total},
        {"quiet throughout", std::vector<float>(total, 0.0f), total},
        // 80000 samples are 62.5 frames: the window straddling the speech end is the last loud one.
        {"speech ends 5 s early", Signal(total).silence(total - 80000, total).samples, total - 62 * F},
        {"below the loudness floor", Signal(total, 0.0004f).samples, total},
        {"shorter than a frame", Signal(1000).silence(500, 1000).samples, 1000},
        {"empty", {}, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(processorOver(c.samples).speechEndSamples(), c.want) << c.name;

    // A quiet tail over a loud start that is not frame-aligned: windows are counted from the end.
    EXPECT_EQ(processorOver(Signal(10000).silence(3000, 10000).samples).speechEndSamples(), 10000 - 5 * F);
}

TEST(ChunkProcessorLayout, ReadErrorsEndEveryOperation) {
    // 0 fails on the very first read and 5 in the middle of the search, after some boundaries have
    // been scored.
    for (const std::size_t failAt : {0u, 5u}) {
        auto source = std::make_shared<RecordingSource>(Signal(100 * F).silence(27 * F, 29 * F).samples);
        source->failAt = failAt;
        const ChunkProcessor processor(source, 100 * F, AppLogger("ChunkProcessor"), 2.0, 1280, 0);
        // This call has to come first: for failAt 5 it uses up the successful reads, so that the
        // shorter operations after it meet the error at once.
        EXPECT_THROW(processor.silenceAlignedChunkStarts(40 * F, 30 * F, true), std::runtime_error) << failAt;
        EXPECT_THROW(processor.speechEndSamples(), std::runtime_error);
        EXPECT_THROW(processor.shouldUseWarmupPrefix(0), std::runtime_error);
        EXPECT_THROW(processor.boundaryEnergyScore(F, F), std::runtime_error);
    }
}

TEST(ChunkProcessorLayout, SettingsAreCheckedWhenMade) {
    struct Case {
        const char *field;
        std::int64_t total = 10;
        double overlap = 2.0;
        std::int64_t mel = 1280;
        std::int64_t warmup = 0;
    };
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto infinity = std::numeric_limits<double>::infinity();
    // Besides negative and non-finite values, this covers finite ones that are too large: 1e300
    // seconds has no sample count in 64 bits, and the largest frame count would overflow once
    // multiplied by the frame size.
    for (const auto &c :
         {Case{"overlapSeconds", 10, nan}, Case{"overlapSeconds", 10, infinity}, Case{"overlapSeconds", 10, -infinity},
          Case{"overlapSeconds", 10, 1e300}, Case{"overlapSeconds", 10, -0.5}, Case{"totalSamples", -1},
          Case{"melContextSamples", 10, 2.0, -1}, Case{"noMelWarmupPrefixFrames", 10, 2.0, 1280, -1},
          Case{"noMelWarmupPrefixFrames", 10, 2.0, 1280, std::numeric_limits<std::int64_t>::max()}}) {
        try {
            ChunkProcessor(std::make_shared<const ArrayAudioSampleSource>(std::vector<float>(10)), c.total,
                           AppLogger("ChunkProcessor"), c.overlap, c.mel, c.warmup);
            // Reached only if the constructor did not throw, and reports the setting that got
            // through.
            ADD_FAILURE() << c.field << " accepted";
        } catch (const ASRError &error) {
            EXPECT_EQ(error.kind(), ASRErrorCode::processingFailed);
            // The message has to name the offending setting, so a refusal for some other reason
            // does not pass for the expected one.
            EXPECT_NE(std::string(error.what()).find(c.field), std::string::npos) << error.what();
        }
    }
    // A missing source is refused even when the total is 0 and there would be nothing to read.
    EXPECT_THROW(ChunkProcessor(nullptr, 0, AppLogger("ChunkProcessor"), 2.0, 1280, 0), ASRError);
    EXPECT_NO_THROW(processorOver(std::vector<float>(10), 2.0));
    // Zero overlap is a valid setting; the lower bound refuses negative values only.
    EXPECT_NO_THROW(processorOver(std::vector<float>(10), 0.0));
}

} // namespace
} // namespace sonvale
