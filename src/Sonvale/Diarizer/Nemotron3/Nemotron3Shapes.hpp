#pragma once

#include "Sonvale/Diarizer/Nemotron3/Nemotron3Config.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Short names for the dimensions the diarizer's tensor arithmetic is written in.
namespace sonvale::nemotron3 {

constexpr int N = Nemotron3Config::numSpeakers;
constexpr int D = Nemotron3Config::preEncoderDims;
constexpr int U = Nemotron3Config::upsampleFactor;

// Values held by `frames` rows of `width` values; a negative row count holds none.
inline std::size_t valueCount(std::int64_t frames, int width) {
    return static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)) * static_cast<std::size_t>(width);
}

} // namespace sonvale::nemotron3
