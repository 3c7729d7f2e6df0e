#pragma once

#include "Sonvale/TTS/Shared/TtsComputeUnitPreset.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace sonvale {

class KokoroAneStage;

// The compute units of each stage of the staged chain. They are recorded in each stage's model
// configuration and reported; every model runs on the CPU on this platform.
struct KokoroAneComputeUnits {
    using Units = platform::ml::MLComputeUnits;

    Units albert;
    Units postAlbert;
    Units alignment;
    Units prosody;
    Units noise;
    Units vocoder;
    Units tail;

    static KokoroAneComputeUnits cpuAndGpu();
    static KokoroAneComputeUnits allAne();
    static KokoroAneComputeUnits cpuOnly();
    // Noise and tail on CPU and GPU, the rest on CPU and Neural Engine.
    static KokoroAneComputeUnits aneTailGpu();
    // Noise and tail on the CPU alone, the rest on CPU and Neural Engine.
    static KokoroAneComputeUnits aneTailCpu();
    // `aneTailGpu` below operating-system major version 27, else `aneTailCpu`; read afresh every call.
    static KokoroAneComputeUnits defaultUnits();

    // The shared presets: `defaultPreset` gives defaultUnits(), the others their namesakes.
    static KokoroAneComputeUnits fromPreset(TtsComputeUnitPreset preset);

    Units units(KokoroAneStage stage) const;

    friend bool operator==(const KokoroAneComputeUnits &, const KokoroAneComputeUnits &) = default;
};

} // namespace sonvale
