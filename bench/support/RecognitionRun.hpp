#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace benchmark {
class State;
}

namespace sonvale::platform::ml {
class MLMultiArray;
}

namespace sonvale::bench {

// Cuts audio into consecutive recordings of `samples` each; a shorter tail is left out.
std::vector<std::vector<float>> splitIntoRecordings(const std::vector<float> &audio, std::size_t samples);

// A [1, frames, vocabulary] float32 array of uniform values in [-1, 1] from a fixed seed: the logits a
// recognizer's per-frame argmax reads.
platform::ml::MLMultiArray randomLogits(std::int64_t frames, std::int64_t vocabulary);

// Reports the audio's duration ("audio_s"), the real-time factor ("real_time_factor") and the time outside
// model predictions as a share of the audio's duration ("outside_predictions_share_of_audio").
void reportRealTime(benchmark::State &state, double wallSeconds, double audioSeconds, double predictionSeconds);

// Reports how the words a recognizer heard (`heard`, in order) read against those said: "words_lost", the
// said words the closest reading leaves out, and "words_added", the heard words it cannot place. Both are
// 0 where the transcript is the words said.
void reportWordsAgainstSaid(benchmark::State &state, const std::vector<int> &said, const std::vector<int> &heard);

} // namespace sonvale::bench
