/*
 * Builds the table that assigns compute units to the seven stages and looks a stage up in it. The
 * named tables come from two helpers: one gives every stage the same units, the other sets noise
 * and tail apart. A preset resolves to one of these tables, falling back to the choice made by
 * operating-system version.
 */
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneComputeUnits.hpp"

#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneStage.hpp"
#include "platform/core/OperatingSystemVersion.hpp"

namespace sonvale {

namespace {

using Units = platform::ml::MLComputeUnits;

// The values fill the struct by position, so a stage field added to the struct needs an entry here
// and in aneWithTail().
KokoroAneComputeUnits uniform(Units units) {
    return {units, units, units, units, units, units, units};
}

KokoroAneComputeUnits aneWithTail(Units tailUnits) {
    const Units ane = Units::cpuAndNeuralEngine;
    // By field order the fifth entry is noise and the seventh is tail; vocoder, between them,
    // stays on the Neural Engine.
    return {ane, ane, ane, ane, tailUnits, ane, tailUnits};
}

} // namespace

KokoroAneComputeUnits KokoroAneComputeUnits::cpuAndGpu() {
    return uniform(Units::cpuAndGPU);
}

KokoroAneComputeUnits KokoroAneComputeUnits::allAne() {
    return uniform(Units::cpuAndNeuralEngine);
}

KokoroAneComputeUnits KokoroAneComputeUnits::cpuOnly() {
    return uniform(Units::cpuOnly);
}

KokoroAneComputeUnits KokoroAneComputeUnits::aneTailGpu() {
    return aneWithTail(Units::cpuAndGPU);
}

KokoroAneComputeUnits KokoroAneComputeUnits::aneTailCpu() {
    return aneWithTail(Units::cpuOnly);
}

KokoroAneComputeUnits KokoroAneComputeUnits::defaultUnits() {
    // Major version 26 gives aneTailGpu(), 27 gives aneTailCpu().
    return platform::OperatingSystemVersion::current().majorVersion < 27 ? aneTailGpu() : aneTailCpu();
}

KokoroAneComputeUnits KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset preset) {
    switch (preset) {
    case TtsComputeUnitPreset::allAne:
        return allAne();
    case TtsComputeUnitPreset::cpuAndGpu:
        return cpuAndGpu();
    case TtsComputeUnitPreset::cpuOnly:
        return cpuOnly();
    case TtsComputeUnitPreset::aneTailGpu:
        return aneTailGpu();
    // Leaves the switch for the return below, which also serves a value that matches no case.
    case TtsComputeUnitPreset::defaultPreset:
        break;
    }
    return defaultUnits();
}

KokoroAneComputeUnits::Units KokoroAneComputeUnits::units(KokoroAneStage stage) const {
    switch (stage) {
    case KokoroAneStage::albert:
        return albert;
    case KokoroAneStage::postAlbert:
        return postAlbert;
    case KokoroAneStage::alignment:
        return alignment;
    case KokoroAneStage::prosody:
        return prosody;
    case KokoroAneStage::noise:
        return noise;
    case KokoroAneStage::vocoder:
        return vocoder;
    case KokoroAneStage::tail:
        break;
    }
    return tail;
}

} // namespace sonvale
