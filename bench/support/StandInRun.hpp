#pragma once

#include "support/ClockedModel.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace benchmark {
class State;
}

namespace sonvale::bench {

// A generated model written into a scratch folder, loaded for the CPU and clocked; the folder is gone
// once the model is loaded (the model keeps its weights in memory).
struct ClockedStandIn {
    std::shared_ptr<ClockedModel> model;
    // What the writer returned: the dense floating-point operations of one prediction.
    double flopsPerPrediction = 0.0;
};
using StandInWriter = std::function<double(const std::filesystem::path &bundle)>;
ClockedStandIn loadClockedStandIn(const std::string &bundleName, const StandInWriter &write, PredictionClock &clock);

// The figures of one diarization run over generated audio.
struct StandInRunFigures {
    double wallSeconds = 0.0;
    // Time inside model predictions.
    double predictionSeconds = 0.0;
    double audioSeconds = 0.0;
    double predictions = 0.0;
    double flopsPerPrediction = 0.0;
};
// Reports the threads, the real-time factor, the time outside predictions (seconds and share of the
// audio's duration) and the predictions' FLOP rate against the machine's sgemm peak.
void reportStandInRun(benchmark::State &state, const StandInRunFigures &figures);

} // namespace sonvale::bench
