#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include <chrono>
#include <memory>
#include <vector>

namespace sonvale {

// One window between its decode and its effect on the transcript.
struct SlidingWindowAsrManager::WindowDecode {
    std::chrono::steady_clock::time_point began;
    long long windowStartSample = 0;
    std::vector<float> samples;
    std::unique_ptr<TdtDecoderState> state;
    AsrManager::ChunkTranscription result;
    const SlidingWindowRecognizer *recognizer = nullptr;
};

} // namespace sonvale
