/*
 * Sizes the diarizer's four memory arrays from the configuration: spkcacheLen or fifoLen gives the
 * rows, preEncoderDims the width for embeddings and numSpeakers for probabilities. The length
 * counters and the compressed flag keep their in-class defaults.
 */
#include "Sonvale/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"

#include "Sonvale/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3Shapes.hpp"

#include <algorithm>
#include <cstddef>

namespace sonvale {

namespace {

using nemotron3::valueCount;

} // namespace

Nemotron3StreamingState::Nemotron3StreamingState(const Nemotron3Config &config)
    : spkcache(valueCount(config.spkcacheLen, Nemotron3Config::preEncoderDims), 0.0f),
      spkcachePreds(valueCount(config.spkcacheLen, Nemotron3Config::numSpeakers), 0.0f),
      fifo(valueCount(config.fifoLen, Nemotron3Config::preEncoderDims), 0.0f),
      fifoPreds(valueCount(config.fifoLen, Nemotron3Config::numSpeakers), 0.0f) {}

} // namespace sonvale
