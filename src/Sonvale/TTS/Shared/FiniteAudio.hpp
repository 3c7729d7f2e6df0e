#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>

// What every synthesis engine checks before it hands audio to a caller: a NaN or an infinity in a
// sample buffer is a failure, never audio (a WAV writer would turn it into full-scale noise or DC).
namespace sonvale::FiniteAudio {

// The index of the first NaN or infinite sample, or nothing when every sample is finite.
std::optional<std::size_t> firstNonFinite(std::span<const float> samples);

// "sample 12 of 4800 is nan": the tail of an engine's error text about the buffer, or nothing when
// every sample is finite.
std::optional<std::string> describeNonFinite(std::span<const float> samples);

// A named numeric setting of a synthesis, as error texts name it.
using Setting = std::pair<const char *, float>;

// "temperature must be a number, got nan" for the first NaN among `settings`, or nothing: a NaN
// setting can only give NaN scores or samples.
std::optional<std::string> firstNaNSetting(std::initializer_list<Setting> settings);

// "temperature 0.7, topP 0.9": the settings a non-finite result came from.
std::string describeSettings(std::initializer_list<Setting> settings);

} // namespace sonvale::FiniteAudio
