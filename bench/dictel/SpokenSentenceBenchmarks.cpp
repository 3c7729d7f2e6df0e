// Spoken-to-written sentence normalization of one transcript sentence of 30 words: up to 16 spans ×
// 13 class parsers at each position. Its goal is at most 0.01% of the sentence's speaking time at
// 150 words per minute (12 s, so 1.2 ms); the "share_of_speaking_time_percent" counter is that
// fraction in percent.
//   bench_dictel --benchmark_filter=SpokenSentence
// SpokenSentenceSpanLifted gives the cost per word of a 400-word transcript against a 100-word one
// with the caller's span limit lifted (goal: at most 2, the driver's own bound keeps it flat).
#include "itn/Normalize.hpp"
#include "itn/en/Words.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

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

std::string transcript_of(std::size_t words) {
    const std::vector<std::string> sentence = dictel::itn::en::split_words(transcript);
    std::string text;
    for (std::size_t i = 0; i < words; ++i)
        text += (i == 0 ? "" : " ") + sentence[i % sentence.size()];
    return text;
}

// Seconds per word of one normalization of the text.
double seconds_per_word(const std::string &text, std::size_t words, const dictel::itn::SentenceOptions &options) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(dictel::itn::normalize_sentence_inner(text, options));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / static_cast<double>(words);
}

void BM_SpokenSentenceSpanLifted(benchmark::State &state) {
    const dictel::itn::SentenceOptions lifted{UINT32_MAX, false, false};
    const std::string short_text = transcript_of(100);
    const std::string long_text = transcript_of(400);
    double short_seconds = 0;
    double long_seconds = 0;
    for (auto _ : state) {
        short_seconds += seconds_per_word(short_text, 100, lifted);
        long_seconds += seconds_per_word(long_text, 400, lifted);
    }
    const double rounds = static_cast<double>(state.iterations());
    state.counters["us_per_word_100"] = 1e6 * short_seconds / rounds;
    state.counters["us_per_word_400"] = 1e6 * long_seconds / rounds;
    state.counters["per_word_400_over_100"] = long_seconds / short_seconds;
}
BENCHMARK(BM_SpokenSentenceSpanLifted)->Unit(benchmark::kMillisecond);

} // namespace
