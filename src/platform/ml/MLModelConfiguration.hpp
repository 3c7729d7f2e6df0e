#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sonvale::platform::ml {

// Which processors a model may use. Recorded and reported for callers; on this platform every model
// runs on the CPU.
enum class MLComputeUnits : int { cpuOnly = 0, cpuAndGPU = 1, all = 2, cpuAndNeuralEngine = 3 };

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine".
const char *computeUnitsName(MLComputeUnits units);

struct MLModelConfiguration {
    MLComputeUnits computeUnits = MLComputeUnits::all;
    bool allowLowPrecisionAccumulationOnGPU = false;
    // The function to run in a multi-function model; none selects the model's default function.
    std::optional<std::string> functionName;
    // Most memory the values of one prediction may hold at once (weights not counted): far above what any
    // speech model here needs, and a bound on what a hostile program can make a prediction allocate.
    std::int64_t predictionMemoryLimitBytes = std::int64_t{2} << 30;
    // Whether a prediction hands on, from the prediction before it, the results of the operations that
    // read only constants and inputs holding the same values as then, instead of computing them again: a
    // decoder called once per token with the same encoder output then projects that output only once.
    // The outputs are the same either way; what is kept (at most 64 MiB) stays in memory between calls.
    bool reuseUnchangedWork = false;
};

} // namespace sonvale::platform::ml
