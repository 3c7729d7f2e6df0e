// Written-to-spoken normalization of one English, German and French sentence of about 100 characters
// through the bundled grammars (classifier, verbalizer and, for English, post-processor), with the
// grammars already loaded. Its goal is at
// most 0.1% of the spoken sentence's speaking time at 150 words per minute; the
// "share_of_speaking_time_percent" counter is that fraction in percent. The cold loads of the German,
// English and French grammars are `BM_ColdLoad/0`, `/1` and `/3`.
//   bench_dictel --benchmark_filter=GrammarSentence
#include "dictel/dictel.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <sstream>
#include <string>

namespace {

constexpr double words_per_minute = 150.0;

// Dates, times and amounts among words.
const char *const english_sentence =
    "On March 3, 2024 at 5:30 pm I paid $12.99 for 3 tickets; the 2nd row cost $1,250 on 12/25/2024 at 9 am.";
// Cardinals, an ordinal, a decimal and a fraction among words.
const char *const german_sentence =
    "Am 3. Mai kamen 21.000 Gäste, 1 Stunde lang; 2 1/2 Liter kosten 3,50 Euro, rund 1.250 mehr als 1984.";
const char *const french_sentence =
    "Le 1er mai, 21 000 personnes ont payé 3,50 euros ; les 3/4 sont venues 2 fois, soit 1 250 de plus.";

std::size_t word_count(const std::string &text) {
    std::istringstream words(text);
    std::size_t count = 0;
    for (std::string word; words >> word;)
        ++count;
    return count;
}

std::string normalize(const char *text, const char *language) {
    char *spoken = nemo_tn_fst(text, language);
    std::string out = spoken ? spoken : "";
    nemo_free_string(spoken);
    return out;
}

void measure_sentence(benchmark::State &state, const char *sentence, const char *language) {
    const std::string spoken = normalize(sentence, language); // loads the grammars
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(normalize(sentence, language));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double speaking_seconds = static_cast<double>(word_count(spoken)) * 60.0 / words_per_minute;
    const double seconds_per_sentence = elapsed.count() / static_cast<double>(state.iterations());
    state.counters["characters"] = static_cast<double>(std::string(sentence).size());
    state.counters["spoken_words"] = static_cast<double>(word_count(spoken));
    state.counters["share_of_speaking_time_percent"] = 100.0 * seconds_per_sentence / speaking_seconds;
}

void BM_GrammarSentenceEnglish(benchmark::State &state) {
    measure_sentence(state, english_sentence, "en");
}
BENCHMARK(BM_GrammarSentenceEnglish)->Unit(benchmark::kMicrosecond);

void BM_GrammarSentenceGerman(benchmark::State &state) {
    measure_sentence(state, german_sentence, "de");
}
BENCHMARK(BM_GrammarSentenceGerman)->Unit(benchmark::kMicrosecond);

void BM_GrammarSentenceFrench(benchmark::State &state) {
    measure_sentence(state, french_sentence, "fr");
}
BENCHMARK(BM_GrammarSentenceFrench)->Unit(benchmark::kMicrosecond);

} // namespace
