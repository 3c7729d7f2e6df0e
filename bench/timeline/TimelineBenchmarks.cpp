// Cost of one streaming chunk in the speaker timeline. The cost must not grow with the length of the
// stream: finalized frames are scanned once and stored predictions are bounded by maxStoredFrames.
#include "Sonvale/Diarizer/DiarizerTimeline.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using sonvale::DiarizerTimeline;
using sonvale::DiarizerTimelineConfig;

constexpr std::int64_t kSlots = 4;
constexpr std::int64_t kFinalizedFrames = 8;
constexpr std::int64_t kTentativeFrames = 10;

// Speakers take turns in stretches of a few frames, so that segments open and close in every chunk.
std::vector<float> predictions(std::int64_t firstFrame, std::int64_t frames) {
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(frames * kSlots));
    for (std::int64_t frame = firstFrame; frame < firstFrame + frames; ++frame)
        for (std::int64_t slot = 0; slot < kSlots; ++slot)
            values.push_back((frame / 5) % kSlots == slot ? 0.8f : 0.2f);
    return values;
}

void addChunk(DiarizerTimeline &timeline, std::int64_t chunk) {
    const std::int64_t first = chunk * kFinalizedFrames;
    benchmark::DoNotOptimize(timeline.addPredictions(predictions(first, kFinalizedFrames),
                                                     predictions(first + kFinalizedFrames, kTentativeFrames)));
}

// range(0): chunks streamed before timing starts.
void BM_AddChunkAfterLongStream(benchmark::State &state) {
    auto config = DiarizerTimelineConfig::sortformerDefault();
    config.maxStoredFrames = 1000;
    DiarizerTimeline timeline(config);
    std::int64_t chunk = 0;
    for (; chunk < state.range(0); ++chunk)
        addChunk(timeline, chunk);
    for (auto _ : state)
        addChunk(timeline, chunk++);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kFinalizedFrames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AddChunkAfterLongStream)->Arg(0)->Arg(10'000)->Arg(100'000);

} // namespace
