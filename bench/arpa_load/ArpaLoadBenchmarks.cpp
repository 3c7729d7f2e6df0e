// Loading an ARPA bigram model of a million lines (100,000 unigrams with back-offs, 900,000 bigrams),
// written to a temporary file. Reported: the load's seconds (goal: a few, "goal_s") and lines per
// second, and how many of the stored scores differ from the values the file's text gives
// ("score_mismatches", which must be 0).
//
//     bench_arpa_load

#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"

#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using sonvale::ARPALanguageModel;
namespace fs = std::filesystem;

constexpr int kUnigrams = 100'000, kBigrams = 900'000;
constexpr double kGoalSeconds = 3.0;

std::string word(int index) {
    return "w" + std::to_string(index);
}

// A base-10 log probability as the file writes it, with the value that text stands for.
struct Written {
    std::string text;
    float value;
};

Written logProbability(std::mt19937 &generator) {
    char text[16];
    std::snprintf(text, sizeof text, "%.6f", std::uniform_real_distribution<double>(-7.0, -0.01)(generator));
    float value = 0;
    std::from_chars(text, text + std::strlen(text), value);
    return {text, value};
}

// The file, and the natural-log score the model must give for every 97th pair (first, second).
struct Model {
    fs::path file;
    std::vector<std::tuple<std::string, std::string, float>> expected;
};

Model writeModel(const fs::path &file) {
    std::mt19937 generator(9);
    std::ofstream out(file, std::ios::binary);
    out << "\\data\\\nngram 1=" << kUnigrams << "\nngram 2=" << kBigrams << "\n\n\\1-grams:\n";
    for (int i = 0; i < kUnigrams; ++i)
        out << logProbability(generator).text << '\t' << word(i) << '\t' << logProbability(generator).text << '\n';
    out << "\n\\2-grams:\n";
    Model model{file, {}};
    for (int i = 0; i < kBigrams; ++i) {
        // Nine distinct second words for each first word, spread over the vocabulary.
        const int pass = i / kUnigrams, first = i % kUnigrams;
        const std::string second = word((pass * 11113 + first * 7) % kUnigrams);
        const Written probability = logProbability(generator);
        out << probability.text << '\t' << word(first) << '\t' << second << '\n';
        if (i % 97 == 0)
            model.expected.emplace_back(word(first), second, probability.value * ARPALanguageModel::log10ToNat);
    }
    out << "\n\\end\\\n";
    return model;
}

void BM_LoadMillionLines(benchmark::State &state) {
    const fs::path folder = fs::temp_directory_path() / ("bench_arpa_load_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const Model written = writeModel(folder / "lm.arpa");
    double seconds = 0;
    std::size_t mismatches = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const ARPALanguageModel model = ARPALanguageModel::load(written.file);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        mismatches = 0;
        for (const auto &[first, second, score] : written.expected)
            mismatches += model.score(second, first) != score;
    }
    state.counters["load_s"] = seconds;
    state.counters["goal_s"] = kGoalSeconds;
    state.counters["lines_per_s"] = (kUnigrams + kBigrams) / seconds;
    state.counters["MB"] = static_cast<double>(fs::file_size(written.file)) / 1e6;
    state.counters["score_mismatches"] = static_cast<double>(mismatches);
    fs::remove_all(folder);
}
BENCHMARK(BM_LoadMillionLines)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
