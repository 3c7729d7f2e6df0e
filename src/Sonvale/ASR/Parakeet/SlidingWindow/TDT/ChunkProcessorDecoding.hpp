#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/ChunkToken.hpp"

#include <vector>

namespace sonvale {

// The decoded tokens of one chunk or window; none when nothing was decoded or the encoder reported no
// frames. Throws `ASRError::processingFailed` when tokens, frames and confidences disagree in count;
// durations of another count become zeros.
std::vector<ChunkToken> chunkTokensOf(const AsrManager::InferenceResult &decoded);

} // namespace sonvale
