// Written-to-spoken normalization of one English sentence of about 100 characters through the bundled
// grammars (classifier, verbalizer, post-processor), with the grammars already loaded. Its goal is at
// most 0.1% of the spoken sentence's speaking time at 150 words per minute; the
// "share_of_speaking_time_percent" counter is that fraction in percent. The cold load of the English
// grammars is `BM_ColdLoad/1`.
//   bench_dictel --benchmark_filter=GrammarSentence
#include "dictel/dictel.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <sstream>
#include <string>

namespace {

constexpr double words_per_minute = 150.0;

// Dates, times and amounts among words.
const char *const sentence =
    "On March 3, 2024 at 5:30 pm I paid $12.99 for 3 tickets; the 2nd row cost $1,250 on 12/25/2024 at 9 am.";

std::size_t word_count(const std::string &text) {
    std::istringstream words(text);
    std::size_t count = 0;
    for (std::string word; words >> word;)
        ++count;
    return count;
}

std::string normalize(const char *text) {
    char *spoken = nemo_tn_fst(text, "en");
    std::string out = spoken ? spoken : "";
    nemo_free_string(spoken);
    return out;
}

void BM_GrammarSentenceEnglish(benchmark::State &state) {
    const std::string spoken = normalize(sentence); // loads the grammars
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(normalize(sentence));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double speaking_seconds = static_cast<double>(word_count(spoken)) * 60.0 / words_per_minute;
    const double seconds_per_sentence = elapsed.count() / static_cast<double>(state.iterations());
    state.counters["characters"] = static_cast<double>(std::string(sentence).size());
    state.counters["spoken_words"] = static_cast<double>(word_count(spoken));
    state.counters["share_of_speaking_time_percent"] = 100.0 * seconds_per_sentence / speaking_seconds;
}
BENCHMARK(BM_GrammarSentenceEnglish)->Unit(benchmark::kMicrosecond);

} // namespace
