/*
 * Keeps optional per-model compute unit choices, fills the gaps when a synthesis needs concrete
 * values, and hashes or names them for lookups and messages.
 */
#include "Sonvale/TTS/PocketTTS/PocketTtsComputeUnits.hpp"

namespace sonvale {

using platform::ml::MLComputeUnits;

PocketTtsComputeUnits PocketTtsComputeUnits::avoidNeuralEngine() {
    // Values are positional, in field order: conditioner, flow LM, flow decoder, Mimi decoder,
    // Mimi encoder.
    return {MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuOnly,
            MLComputeUnits::cpuAndGPU};
}

PocketTtsComputeUnits PocketTtsComputeUnits::uniform(Units units) {
    return {units, units, units, units, units};
}

PocketTtsComputeUnits::Resolved PocketTtsComputeUnits::resolved(PocketTtsModelPlacement placement) const {
    const Units flowLMDefault =
        placement == PocketTtsModelPlacement::ane ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all;
    // An explicit choice wins even over the placement: flowLM set to cpuOnly stays cpuOnly under
    // ane. The encoder entry is not carried over.
    return {conditioner.value_or(MLComputeUnits::all), flowLM.value_or(flowLMDefault),
            flowDecoder.value_or(MLComputeUnits::all), mimiDecoder.value_or(MLComputeUnits::cpuOnly)};
}

std::size_t PocketTtsComputeUnits::hashValue() const noexcept {
    std::size_t hash = 0;
    for (const auto &entry : {conditioner, flowLM, flowDecoder, mimiDecoder, mimiEncoder}) {
        // Absent feeds 0 and present feeds 1 plus the raw value, so an entry with raw value 0
        // still differs from an absent one.
        const std::size_t feed = entry ? 1 + static_cast<std::size_t>(*entry) : 0;
        hash = hash * 31 + feed;
    }
    return hash;
}

std::string pocketTtsLabel(MLComputeUnits units) {
    switch (units) {
    case MLComputeUnits::cpuOnly:
        return "cpuOnly";
    case MLComputeUnits::cpuAndGPU:
        return "cpuAndGPU";
    case MLComputeUnits::all:
        return "all";
    case MLComputeUnits::cpuAndNeuralEngine:
        return "cpuAndNeuralEngine";
    }
    return "unknown(" + std::to_string(static_cast<int>(units)) + ")";
}

} // namespace sonvale
