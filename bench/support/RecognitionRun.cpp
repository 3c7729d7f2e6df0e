/*
 * Supplies input for recognition benchmarks and turns their results into counters. Audio is cut
 * into equal recordings, logits are generated rather than predicted, and the report functions
 * write timing and word figures into the benchmark state.
 */
#include "support/RecognitionRun.hpp"

#include "platform/ml/MLMultiArray.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

namespace sonvale::bench {

std::vector<std::vector<float>> splitIntoRecordings(const std::vector<float> &audio, std::size_t samples) {
    std::vector<std::vector<float>> recordings;
    // With 10 samples cut by 4, recordings start at 0 and 4; one at 8 would need 12. `samples`
    // must be above zero, or start never advances.
    for (std::size_t start = 0; start + samples <= audio.size(); start += samples)
        recordings.emplace_back(audio.begin() + static_cast<std::ptrdiff_t>(start),
                                audio.begin() + static_cast<std::ptrdiff_t>(start + samples));
    return recordings;
}

platform::ml::MLMultiArray randomLogits(std::int64_t frames, std::int64_t vocabulary) {
    platform::ml::MLMultiArray logits({1, frames, vocabulary}, platform::ml::MLMultiArrayDataType::float32);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(-1.0F, 1.0F);
    for (std::int64_t k = 0; k < logits.count(); ++k)
        logits.data<float>()[k] = uniform(random);
    return logits;
}

void reportRealTime(benchmark::State &state, double wallSeconds, double audioSeconds, double predictionSeconds) {
    state.counters["audio_s"] = audioSeconds;
    state.counters["real_time_factor"] = wallSeconds / audioSeconds;
    state.counters["outside_predictions_share_of_audio"] = (wallSeconds - predictionSeconds) / audioSeconds;
}

namespace {

// The length of the longest sequence of words both say in the same order.
std::size_t wordsInCommon(const std::vector<int> &a, const std::vector<int> &b) {
    // Two rows of the longest-common-subsequence table are enough, as a row reads just the one
    // before it. Column 0 stays 0, for an empty prefix of b.
    std::vector<std::size_t> previous(b.size() + 1, 0), current(b.size() + 1, 0);
    for (const int word : a) {
        for (std::size_t j = 0; j < b.size(); ++j)
            current[j + 1] = word == b[j] ? previous[j] + 1 : std::max(previous[j + 1], current[j]);
        std::swap(previous, current);
    }
    // The last swap left the finished row in previous; if a is empty, it is still all zeros.
    return previous[b.size()];
}

} // namespace

void reportWordsAgainstSaid(benchmark::State &state, const std::vector<int> &said, const std::vector<int> &heard) {
    const std::size_t common = wordsInCommon(said, heard);
    // Said 1 2 3 and heard 1 3 4 share 1 3: one word lost, one added. The common length exceeds
    // neither size, so the unsigned subtractions cannot wrap.
    state.counters["words_lost"] = static_cast<double>(said.size() - common);
    state.counters["words_added"] = static_cast<double>(heard.size() - common);
}

} // namespace sonvale::bench
