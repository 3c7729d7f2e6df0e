#pragma once

#include "Sonvale/LocalVqeChunk.hpp"
#include "Sonvale/LocalVqeVariant.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace sonvale {

// Which LocalVQE model to run, with which block size and on which compute units.
struct LocalVqeConfig {
    LocalVqeVariant variant = LocalVqeVariant::v13;
    LocalVqeChunk chunk = LocalVqeChunk::batch256ms;
    platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuOnly;

    // The larger model on 256-ms blocks, on the CPU.
    static LocalVqeConfig defaultConfig() { return {}; }
};

} // namespace sonvale
