#pragma once

#include "platform/ml/MLModelConfiguration.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace sonvale {

// Where a synthesis engine places its models, as a caller names it on a command line. `defaultPreset`
// leaves the choice to the engine; `aneTailGpu` splits a model's stages, so neither has one setting for
// the whole model. Every model runs on the CPU on this platform; the preset is recorded and reported.
enum class TtsComputeUnitPreset { defaultPreset, allAne, cpuAndGpu, cpuOnly, aneTailGpu };

// Every preset, in declaration order.
inline constexpr std::array<TtsComputeUnitPreset, 5> allTtsComputeUnitPresets{
    TtsComputeUnitPreset::defaultPreset, TtsComputeUnitPreset::allAne, TtsComputeUnitPreset::cpuAndGpu,
    TtsComputeUnitPreset::cpuOnly, TtsComputeUnitPreset::aneTailGpu};

// "default", "allAne", "cpuAndGpu", "cpuOnly", "aneTailGpu".
std::string_view rawValue(TtsComputeUnitPreset preset) noexcept;
// "default", "all-ane", "cpu-and-gpu", "cpu-only", "ane-tail-gpu".
std::string_view cliValue(TtsComputeUnitPreset preset) noexcept;
// The compute units of the preset as a whole; none for `defaultPreset` and `aneTailGpu`.
std::optional<platform::ml::MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset) noexcept;

// The preset whose raw value is exactly `rawValue` (case-sensitive), or none.
std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromRawValue(std::string_view rawValue) noexcept;
// The preset named by a command-line value in any capitalization, or none. Accepted, blanks not trimmed:
// "default"; "all-ane", "ane", "neural-engine"; "cpu-and-gpu", "cpuandgpu", "gpu"; "cpu-only", "cpu",
// "cpuonly"; "ane-tail-gpu", "anetailgpu", "m5".
std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromCliValue(std::string_view cliValue);

} // namespace sonvale
