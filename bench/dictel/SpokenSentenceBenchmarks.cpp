// Spoken-to-written sentence normalization of one transcript sentence of 30 words: up to 16 spans ×
// 13 class parsers at each position. Its goal is at most 0.01% of the sentence's speaking time at
// 150 words per minute (12 s, so 1.2 ms); the "share_of_speaking_time_percent" counter is that
// fraction in percent.
//   bench_dictel --benchmark_filter=SpokenSentence
#include "itn/Normalize.hpp"
#include "itn/en/Words.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

constexpr double words_per_minute = 150.0;

const char *const transcript = "so i paid five dollars and fifty cents for the tickets on march fifth and "
                               "the show starts at half past seven p m so we should leave by six";

void BM_SpokenSentence(benchmark::State &state) {
    const std::size_t words = dictel::itn::en::split_words(transcript).size();
    const dictel::itn::SentenceOptions options;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(dictel::itn::normalize_sentence_inner(transcript, options));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double speaking_seconds = static_cast<double>(words) * 60.0 / words_per_minute;
    state.counters["words"] = static_cast<double>(words);
    const double seconds_per_sentence = elapsed.count() / static_cast<double>(state.iterations());
    state.counters["share_of_speaking_time_percent"] = 100.0 * seconds_per_sentence / speaking_seconds;
}
BENCHMARK(BM_SpokenSentence)->Unit(benchmark::kMicrosecond);

} // namespace
