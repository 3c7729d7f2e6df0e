// How the cost of a text grows with its length, for the grammar path and both rule-based sentence
// drivers, in processor time of the calling thread, measured in one run:
// - "long_over_short": time per character of a 1 MB mixed text over that of a 1,000-character one
//   (goal at most 1.5);
// - "digits_over_words": time per character of digit-heavy text over plain words of the same length
//   (goal at most 3);
// - "peak_rss_mb": the process's peak resident size while the 1 MB text is normalized (goal at most
//   200), with the grammars loaded; "peak_growth_mb" is what that text added to the size before it.
//   bench_dictel --benchmark_filter=LinearCost
#include "fst/Normalizers.hpp"
#include "itn/Normalize.hpp"
#include "tn/Normalize.hpp"

#include <benchmark/benchmark.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <string>

namespace {

using Normalize = std::function<std::string(const std::string &)>;

constexpr std::size_t kShort = 1000;
constexpr std::size_t kLong = 1 << 20;
constexpr std::size_t kComparedLength = 64000;

std::string repeated_to(const std::string &unit, std::size_t length) {
    std::string text;
    text.reserve(length + unit.size());
    while (text.size() < length)
        text += unit;
    return text;
}

// This thread's processor time: on a loaded machine wall time mostly measures the other processes.
double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double seconds_per_char(const Normalize &normalize, const std::string &text) {
    const double start = thread_seconds();
    benchmark::DoNotOptimize(normalize(text));
    return (thread_seconds() - start) / static_cast<double>(text.size());
}

// A size the kernel keeps of this process ("VmHWM", the peak resident size since `reset_peak`, or
// "VmRSS", the resident size now), in megabytes.
double status_mb(const std::string &key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key + ":", 0) == 0)
            return std::stod(line.substr(key.size() + 1)) / 1024.0;
    return 0.0;
}

void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Texts {
    std::string mixed_unit;
    std::string digit_unit;
    std::string word_unit;
};

void report(benchmark::State &state, const Normalize &normalize, const Texts &texts) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(normalize(texts.mixed_unit)); // grammars and tables loaded first
        const double short_cost = seconds_per_char(normalize, repeated_to(texts.mixed_unit, kShort));
        const std::string long_text = repeated_to(texts.mixed_unit, kLong);
        reset_peak();
        const double before = status_mb("VmRSS");
        const double long_cost = seconds_per_char(normalize, long_text);
        const double peak = status_mb("VmHWM");
        const double digit_cost = seconds_per_char(normalize, repeated_to(texts.digit_unit, kComparedLength));
        const double word_cost = seconds_per_char(normalize, repeated_to(texts.word_unit, kComparedLength));
        state.counters["short_us_per_char"] = short_cost * 1e6;
        state.counters["long_us_per_char"] = long_cost * 1e6;
        state.counters["long_over_short"] = long_cost / short_cost;
        state.counters["digits_over_words"] = digit_cost / word_cost;
        state.counters["peak_rss_mb"] = peak;
        state.counters["peak_growth_mb"] = peak - before;
    }
}

const Texts written_texts{
    "On March 3, 2024 at 5:30 pm I paid $12.99 for 3 tickets (row 2); call 555-1234 or see www.example.com.\n",
    "12 12 12 12 12 ", "hello world. "};

void BM_LinearCostGrammar(benchmark::State &state) {
    report(
        state, [](const std::string &text) { return dictel::fst::en::normalize(text); }, written_texts);
}
BENCHMARK(BM_LinearCostGrammar)->Iterations(1)->Unit(benchmark::kSecond);

void BM_LinearCostRuleWritten(benchmark::State &state) {
    report(
        state, [](const std::string &text) { return dictel::tn::tn_normalize_sentence_with_max_span(text, 16); },
        written_texts);
}
BENCHMARK(BM_LinearCostRuleWritten)->Iterations(1)->Unit(benchmark::kSecond);

void BM_LinearCostRuleSpoken(benchmark::State &state) {
    const Texts spoken{"so i paid five dollars and fifty cents on march fifth at half past seven p m and wrote to "
                       "john at example dot com ",
                       "twelve twelve twelve ", "hello world "};
    report(
        state,
        [](const std::string &text) {
            return dictel::itn::normalize_sentence_inner(text, dictel::itn::SentenceOptions{});
        },
        spoken);
}
BENCHMARK(BM_LinearCostRuleSpoken)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
