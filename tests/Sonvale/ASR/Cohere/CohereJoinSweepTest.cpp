#include "CohereHeardSpeech.hpp"
#include "Sonvale/Shared/AppLogger.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace sonvale {
namespace cohere_join_sweep_test {
namespace {

using namespace testing::cohere;

// The pipeline's warnings logged by this thread, so that calls running side by side keep their own.
thread_local std::vector<std::string> tCohereSweepWarnings;

class ThreadWarnings {
public:
    ThreadWarnings()
        : previous_(AppLogger::replaceSinks(
              {[](AppLogger::Level level, const std::string &, const std::string &category, std::string_view message) {
                   if (level == AppLogger::Level::warning && category == "CoherePipeline")
                       tCohereSweepWarnings.emplace_back(message);
               },
               [](std::string_view) { return std::string(); }, nullptr})) {}
    ~ThreadWarnings() { AppLogger::replaceSinks(previous_); }
    ThreadWarnings(const ThreadWarnings &) = delete;
    ThreadWarnings &operator=(const ThreadWarnings &) = delete;

private:
    AppLogger::Sinks previous_;
};

struct WarnedStretch {
    double from, to; // seconds
    bool budget;     // named by a warning of the token budget
};

// Every "from A s to B s" of the warnings; a one-pass call of longer audio names what follows 35 s.
std::vector<WarnedStretch> warnedStretches(const std::vector<std::string> &warnings, double seconds) {
    static const std::regex stretch(R"(from ([0-9]+\.[0-9]+) s to ([0-9]+\.[0-9]+) s)");
    std::vector<WarnedStretch> stretches;
    for (const std::string &warning : warnings) {
        if (warning.starts_with("Audio of "))
            stretches.push_back({35.0, seconds, false});
        for (auto match = std::sregex_iterator(warning.begin(), warning.end(), stretch);
             match != std::sregex_iterator(); ++match)
            stretches.push_back({std::stod((*match)[1]), std::stod((*match)[2]), warning.starts_with("maxNewTokens ")});
    }
    return stretches;
}

// What went wrong in one call, or nothing: a word said twice or out of order, a word lost outside every
// warned stretch, a budget warning naming a stretch that lost no word.
std::string faultsOf(const HeardRecording &recording, double seconds, const std::vector<int> &tokens,
                     const std::vector<std::string> &warnings) {
    std::map<int, std::size_t> wordOf;
    for (std::size_t k = 0; k < recording.words.size(); ++k)
        wordOf[recording.words[k].token] = k;
    std::ostringstream faults;
    std::set<std::size_t> heard;
    std::size_t last = 0;
    for (const int token : tokens) {
        const auto word = wordOf.find(token);
        if (word == wordOf.end()) {
            if (std::find(std::begin(kLoopRound), std::end(kLoopRound), token) == std::end(kLoopRound))
                faults << " token " << token << " was never said;";
            continue;
        }
        if (!heard.empty() && word->second <= last)
            faults << " word " << word->second << " comes again or out of order after word " << last << ";";
        heard.insert(word->second);
        last = word->second;
    }
    const auto stretches = warnedStretches(warnings, seconds);
    std::vector<double> lost;
    for (std::size_t k = 0; k < recording.words.size(); ++k)
        if (!heard.contains(k))
            lost.push_back(static_cast<double>(recording.words[k].onset) / 16000.0);
    const auto holds = [](const WarnedStretch &stretch, double at) {
        return at >= stretch.from - 0.01 && at < stretch.to + 0.01;
    };
    for (const double at : lost)
        if (std::none_of(stretches.begin(), stretches.end(), [&](const auto &s) { return holds(s, at); }))
            faults << " the word at " << at << " s is lost outside every warned stretch;";
    for (const WarnedStretch &stretch : stretches)
        if (stretch.budget && std::none_of(lost.begin(), lost.end(), [&](double at) { return holds(stretch, at); }))
            faults << " the budget warning names " << stretch.from << "–" << stretch.to << " s, which lost no word;";
    if (!faults.str().empty()) {
        faults << " warnings:";
        for (const auto &warning : warnings)
            faults << " [" << warning << "]";
        faults << " tokens: " << ::testing::PrintToString(tokens);
    }
    return faults.str();
}

struct SweepCall {
    std::shared_ptr<const HeardRecording> recording;
    double seconds;
    int budget;
    bool longForm;
};

// Runs the calls side by side on as many threads as the machine has cores (at most 8), each thread with a
// pipeline of its own, and reports at most 20 faulty calls.
void runCalls(const std::vector<SweepCall> &calls) {
    ThreadWarnings capture;
    const auto encoder = std::make_shared<HeardSpeechEncoder>();
    std::map<const HeardRecording *, CoherePipeline::LoadedModels> models;
    for (const SweepCall &call : calls)
        if (!models.contains(call.recording.get()))
            models[call.recording.get()] = {
                encoder, std::make_shared<HeardSpeechDecoder>(*call.recording), {}, CoherePipeline::DecoderVariant::v2};
    std::atomic<std::size_t> next{0}, faulty{0};
    std::mutex reportMutex;
    const auto work = [&] {
        const CoherePipeline pipeline{CohereMelSpectrogram(CohereMelSpectrogram::Config::modelPreset())};
        for (std::size_t k = next++; k < calls.size(); k = next++) {
            const SweepCall &call = calls[k];
            tCohereSweepWarnings.clear();
            const auto &recording = *call.recording;
            const auto english = CohereAsrConfig::Language::english;
            const auto &loaded = models.at(call.recording.get());
            const auto tokens =
                (call.longForm ? pipeline.transcribeLong(recording.audio, loaded, english, call.budget, 1.0F, 0)
                               : pipeline.transcribe(recording.audio, loaded, english, call.budget, 1.0F, 0))
                    .tokenIds;
            const std::string faults = faultsOf(recording, call.seconds, tokens, tCohereSweepWarnings);
            if (!faults.empty() && faulty++ < 20) {
                std::lock_guard lock(reportMutex);
                ADD_FAILURE() << call.seconds << " s, " << recording.words.size() << " words, maxNewTokens "
                              << call.budget << (call.longForm ? ", transcribeLong:" : ", transcribe:") << faults;
            }
        }
    };
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1U, 8U);
    std::vector<std::jthread> workers;
    for (unsigned t = 1; t < threads; ++t)
        workers.emplace_back(work);
    work();
    workers.clear();
    EXPECT_EQ(faulty.load(), 0U) << "of " << calls.size() << " calls";
}

// Speech at each rate and length through both calls with each budget.
void sweepRatesAndBudgets(const std::vector<double> &rates, const std::vector<int> &budgets,
                          const std::vector<double> &lengths) {
    std::vector<SweepCall> calls;
    for (const double rate : rates)
        for (const double seconds : lengths) {
            const auto recording = std::make_shared<const HeardRecording>(heardRecording(seconds, rate));
            for (const int budget : budgets)
                for (const bool longForm : {false, true})
                    calls.push_back({recording, seconds, budget, longForm});
        }
    runCalls(calls);
}

// A decoder that loops from `from` s for each of `lengths` s, at each start of `starts`, in 90 s of speech at
// 2.5 tokens a second, through both calls at the default budget.
void sweepLoops(const std::vector<double> &lengths, const std::vector<double> &starts) {
    std::vector<SweepCall> calls;
    for (const double length : lengths)
        for (const double from : starts) {
            const auto recording =
                std::make_shared<const HeardRecording>(heardRecording(90, 2.5, {{from, from + length}}));
            for (const bool longForm : {false, true})
                calls.push_back({recording, 90, CoherePipeline::defaultMaxNewTokens, longForm});
        }
    runCalls(calls);
}

// Rates and budgets where a cut pass runs 1 to 3 tokens into the overlap (3.125 a second at 95, 3.1 at 94,
// 1.56 at 48, 2.10 at 64, 2.96 at 90), sparse speech whose overlap holds fewer than 4 tokens, and speech
// on either side.
TEST(CohereJoinSweep, NoWordTwiceAndNoneLostOutsideAWarningAtAnyRateOrBudget) {
    sweepRatesAndBudgets({0.4, 0.5, 0.6, 0.65, 1.56, 2.1, 2.96, 3.1, 3.125, 4.5, 6},
                         {24, 48, 64, 90, 94, 95, CoherePipeline::defaultMaxNewTokens, 10000}, {35, 65, 90, 120});
}

TEST(CohereJoinSweep, ALoopAnywhereCostsOnlyItsWarnedStretch) {
    sweepLoops({2, 4, 10, 13}, {0, 20, 28, 29, 31, 33, 40, 58, 61, 63, 88});
}

TEST(CohereJoinSweep, ExhaustiveRatesAndBudgets) {
    std::vector<double> rates;
    for (int hundredths = 40; hundredths <= 600; hundredths += 5)
        rates.push_back(hundredths / 100.0);
    std::vector<int> budgets;
    for (int budget = 24; budget <= 96; ++budget)
        budgets.push_back(budget);
    budgets.push_back(10000);
    sweepRatesAndBudgets(rates, budgets, {35, 65, 90, 120});
}

TEST(CohereJoinSweep, ExhaustiveLoops) {
    std::vector<double> lengths, starts;
    for (int seconds = 2; seconds <= 13; ++seconds)
        lengths.push_back(seconds);
    for (int second = 0; second < 90; ++second)
        starts.push_back(second);
    sweepLoops(lengths, starts);
}

} // namespace
} // namespace cohere_join_sweep_test
} // namespace sonvale
