/*
 * Translates compute-unit presets to and from text, and to one setting for a whole model where the
 * preset has one. Raw values are matched exactly by running the forward mapping over every preset.
 * Command-line values are lower-cased and looked up in a table that also holds aliases, so several
 * inputs can lead to one preset, while cliValue() gives a single form back.
 */
#include "Sonvale/TTS/Shared/TtsComputeUnitPreset.hpp"

#include <algorithm>
#include <string>

namespace sonvale {
namespace {

using platform::ml::MLComputeUnits;

// The view points at a string literal in the table below, so an entry owns no memory.
struct CliForm {
    std::string_view form;
    TtsComputeUnitPreset preset;
};

// Searched in order; the first equal form wins.
constexpr std::array<CliForm, 13> kCliForms{{
    {"default", TtsComputeUnitPreset::defaultPreset},
    {"all-ane", TtsComputeUnitPreset::allAne},
    {"ane", TtsComputeUnitPreset::allAne},
    {"neural-engine", TtsComputeUnitPreset::allAne},
    {"cpu-and-gpu", TtsComputeUnitPreset::cpuAndGpu},
    {"cpuandgpu", TtsComputeUnitPreset::cpuAndGpu},
    {"gpu", TtsComputeUnitPreset::cpuAndGpu},
    {"cpu-only", TtsComputeUnitPreset::cpuOnly},
    {"cpu", TtsComputeUnitPreset::cpuOnly},
    {"cpuonly", TtsComputeUnitPreset::cpuOnly},
    {"ane-tail-gpu", TtsComputeUnitPreset::aneTailGpu},
    {"anetailgpu", TtsComputeUnitPreset::aneTailGpu},
    {"m5", TtsComputeUnitPreset::aneTailGpu},
}};

// The accepted forms are ASCII, and no non-ASCII character lower-cases to one of their letters (the
// Kelvin sign, which lower-cases to "k", appears in none), so lower-casing ASCII alone decides equality.
std::string asciiLowercased(std::string_view text) {
    std::string lowered(text);
    // 'G' becomes 'g' by the offset between the two ASCII ranges. Bytes outside A to Z, including
    // those of multi-byte UTF-8 characters, pass unchanged.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lowered;
}

} // namespace

std::string_view rawValue(TtsComputeUnitPreset preset) noexcept {
    switch (preset) {
    case TtsComputeUnitPreset::defaultPreset:
        return "default";
    case TtsComputeUnitPreset::allAne:
        return "allAne";
    case TtsComputeUnitPreset::cpuAndGpu:
        return "cpuAndGpu";
    case TtsComputeUnitPreset::cpuOnly:
        return "cpuOnly";
    case TtsComputeUnitPreset::aneTailGpu:
        return "aneTailGpu";
    }
    // Reached only by a value cast from outside the enumeration. The switch has no default label,
    // which lets compilers warn when a new preset lacks a case.
    return "default";
}

std::string_view cliValue(TtsComputeUnitPreset preset) noexcept {
    switch (preset) {
    case TtsComputeUnitPreset::defaultPreset:
        return "default";
    case TtsComputeUnitPreset::allAne:
        return "all-ane";
    case TtsComputeUnitPreset::cpuAndGpu:
        return "cpu-and-gpu";
    case TtsComputeUnitPreset::cpuOnly:
        return "cpu-only";
    case TtsComputeUnitPreset::aneTailGpu:
        return "ane-tail-gpu";
    }
    return "default";
}

std::optional<MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset) noexcept {
    switch (preset) {
    case TtsComputeUnitPreset::allAne:
        return MLComputeUnits::cpuAndNeuralEngine;
    case TtsComputeUnitPreset::cpuAndGpu:
        return MLComputeUnits::cpuAndGPU;
    case TtsComputeUnitPreset::cpuOnly:
        return MLComputeUnits::cpuOnly;
    // These two are listed rather than left out so that the switch still names every preset.
    case TtsComputeUnitPreset::defaultPreset:
    case TtsComputeUnitPreset::aneTailGpu:
        break;
    }
    return std::nullopt;
}

// Comparing through rawValue() keeps the spellings in one place, but a new preset is found only
// once it is also in allTtsComputeUnitPresets.
std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromRawValue(std::string_view value) noexcept {
    for (const auto preset : allTtsComputeUnitPresets)
        if (rawValue(preset) == value)
            return preset;
    return std::nullopt;
}

// "GPU" is lowered to "gpu" and gives cpuAndGpu; " gpu" matches nothing. The lowered copy may
// allocate, so unlike its raw-value counterpart this is not noexcept.
std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromCliValue(std::string_view value) {
    const auto lowered = asciiLowercased(value);
    for (const auto &[form, preset] : kCliForms)
        if (form == lowered)
            return preset;
    return std::nullopt;
}

} // namespace sonvale
