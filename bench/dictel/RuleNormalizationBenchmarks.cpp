// Rule-based written-to-spoken normalization. The sentence driver offers up to 16 spans to 17 readers
// at every position, so readers must reject cheaply. "ppm_of_speaking_time" relates the cost of one
// 30-word sentence to the 12 s it takes to say at 150 words per minute, in parts per million (goal: at
// most 100, that is 0.01%);
// "seconds_per_char" is the cost of inputs built to be slow, per input character.
//   bench_dictel --benchmark_filter=Rule
// "CustomRuleStore" adds 10 k and 100 k custom rules and looks each one up: "us_per_rule" should stay
// flat as the store grows.
#include "custom_rules/CustomRules.hpp"
#include "tn/Normalize.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

constexpr const char *thirty_words = "On January 5, 2020 Dr. Smith paid $5.50 for 3 kg of apples at 10:30 am, then "
                                     "emailed john.doe@example.com about the 2nd order and called (555) 123-4567 "
                                     "twice before noon.";
constexpr double speaking_seconds = 30.0 / 150.0 * 60.0;

void BM_RuleSentenceDriver(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(dictel::tn::tn_normalize_sentence_with_max_span(thirty_words, 16));
    state.counters["ppm_of_speaking_time"] = benchmark::Counter(
        speaking_seconds / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RuleSentenceDriver)->Unit(benchmark::kMicrosecond);

std::string slow_input(int kind) {
    std::string text;
    switch (kind) {
    case 0: // a run of digits and dots
        while (text.size() < 2000)
            text += "1.";
        break;
    case 1:
        text.assign(500, '/');
        break;
    default: // 1,000 pretokens
        for (int i = 0; i < 500; ++i)
            text += i % 3 == 0 ? "x, " : "7. ";
    }
    return text;
}

void BM_RuleSentenceDriverSlowInput(benchmark::State &state) {
    const std::string text = slow_input(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(dictel::tn::tn_normalize_sentence_with_max_span(text, 16));
    state.counters["chars"] = static_cast<double>(text.size());
    state.counters["seconds_per_char"] = benchmark::Counter(
        static_cast<double>(text.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RuleSentenceDriverSlowInput)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_RuleWholeTextSlowInput(benchmark::State &state) {
    const std::string text = slow_input(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(dictel::tn::tn_normalize(text));
    state.counters["seconds_per_char"] = benchmark::Counter(
        static_cast<double>(text.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RuleWholeTextSlowInput)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_CustomRuleStore(benchmark::State &state) {
    const auto count = static_cast<int>(state.range(0));
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        dictel::custom_rules::clear_rules();
        for (int i = 0; i < count; ++i)
            dictel::custom_rules::add_rule("spoken phrase " + std::to_string(i), "written " + std::to_string(i));
        for (int i = 0; i < count; ++i)
            benchmark::DoNotOptimize(dictel::custom_rules::parse("spoken phrase " + std::to_string(i)));
    }
    const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
    dictel::custom_rules::clear_rules();
    state.counters["us_per_rule"] = elapsed.count() / static_cast<double>(state.iterations()) / count;
}
BENCHMARK(BM_CustomRuleStore)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

} // namespace
