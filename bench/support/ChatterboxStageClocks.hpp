#pragma once

#include "support/ClockedModel.hpp"
#include "support/PredictionClock.hpp"

#include <cstddef>
#include <functional>
#include <memory>

namespace benchmark {
class State;
}

namespace sonvale::bench {

// The prefill, decode, flow and vocoder models of a Chatterbox engine, each clocked on its own and all
// together in `all`. An engine without one of the stages (NeuTTS has no flow; its codec takes the
// vocoder's place) leaves it unclocked, and it is neither reset nor reported.
struct ChatterboxStageClocks {
    struct Stage {
        PredictionClock clock;
        std::shared_ptr<ClockedModel> model;
        // The dense FLOPs of one prediction.
        double flops = 0;
    };

    PredictionClock all;
    Stage prefill, decode, flow, vocoder;

    // `model` with its predictions counted for `stage` and for `all`.
    std::shared_ptr<const platform::ml::Model> clocked(std::shared_ptr<const platform::ml::Model> model, Stage &stage);
    void resetClocks();
};

// Warms up with one synthesis, then times one per iteration. `speak` synthesizes and returns the number of
// 24 kHz samples. Reports the threads, the audio's duration, the real-time factor, the time outside
// predictions (seconds and share of the audio), the decode steps and their mean time, each stage's busy
// time and its FLOP rate against the sgemm peak.
void runChatterboxSynthesis(benchmark::State &state, ChatterboxStageClocks &clocks,
                            const std::function<std::size_t()> &speak);

} // namespace sonvale::bench
