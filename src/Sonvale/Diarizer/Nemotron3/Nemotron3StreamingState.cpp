#include "Sonvale/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"

#include "Sonvale/Diarizer/Nemotron3/Nemotron3Config.hpp"

#include <algorithm>
#include <cstddef>

namespace sonvale {

namespace {

std::size_t values(int frames, int width) {
    return static_cast<std::size_t>(std::max(frames, 0)) * static_cast<std::size_t>(width);
}

} // namespace

Nemotron3StreamingState::Nemotron3StreamingState(const Nemotron3Config &config)
    : spkcache(values(config.spkcacheLen, Nemotron3Config::preEncoderDims), 0.0f),
      spkcachePreds(values(config.spkcacheLen, Nemotron3Config::numSpeakers), 0.0f),
      fifo(values(config.fifoLen, Nemotron3Config::preEncoderDims), 0.0f),
      fifoPreds(values(config.fifoLen, Nemotron3Config::numSpeakers), 0.0f) {}

} // namespace sonvale
