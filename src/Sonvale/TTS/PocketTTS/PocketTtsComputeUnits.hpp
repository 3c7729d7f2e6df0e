#pragma once

#include "Sonvale/PocketTtsModelPlacement.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace sonvale {

// The compute units of each PocketTTS model; an absent entry leaves the choice to the engine.
struct PocketTtsComputeUnits {
    using Units = platform::ml::MLComputeUnits;

    std::optional<Units> conditioner;
    std::optional<Units> flowLM;
    std::optional<Units> flowDecoder;
    std::optional<Units> mimiDecoder;
    // Voice cloning only.
    std::optional<Units> mimiEncoder;

    // The engine's choice filled in for the four models of a synthesis.
    struct Resolved {
        Units conditioner;
        Units flowLM;
        Units flowDecoder;
        Units mimiDecoder;
        bool operator==(const Resolved &) const = default;
    };

    // Every entry absent.
    static PocketTtsComputeUnits defaults() { return {}; }
    // CPU and GPU everywhere, but the Mimi decoder on the CPU alone.
    static PocketTtsComputeUnits avoidNeuralEngine();
    static PocketTtsComputeUnits uniform(Units units);

    // Absent entries become: conditioner and flow decoder `all`; flow LM `cpuAndNeuralEngine` for the
    // `ane` placement, else `all`; Mimi decoder `cpuOnly`.
    Resolved resolved(PocketTtsModelPlacement placement) const;

    bool operator==(const PocketTtsComputeUnits &) const = default;
    std::size_t hashValue() const noexcept;
};

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine", or "unknown(<raw value>)" for any other value.
std::string pocketTtsLabel(platform::ml::MLComputeUnits units);

} // namespace sonvale

template <> struct std::hash<sonvale::PocketTtsComputeUnits> {
    std::size_t operator()(const sonvale::PocketTtsComputeUnits &units) const noexcept { return units.hashValue(); }
};
