#pragma once

#include "platform/ml/MLModelConfiguration.hpp"

namespace sonvale {

// Settings of the voice activity detector. `defaultThreshold` is the probability from which a block
// counts as voice, and the speech threshold of segmentation and streaming events; `debugMode` is kept
// for callers and changes nothing; `computeUnits` goes to the model store when the model is loaded.
struct VadConfig {
    float defaultThreshold = 0.85F;
    bool debugMode = false;
    platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;

    static VadConfig defaultConfig() { return {}; }
};

} // namespace sonvale
