#include "CohereHeardSpeech.hpp"
#include "support/LengthAndRateSweep.hpp"
#include "support/RepeatingText.hpp"
#include "support/SideBySide.hpp"
#include "support/ThreadWarnings.hpp"
#include "support/TranscriptJudge.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// Cohere over speech whose words repeat (sentences, a small vocabulary, refrains, chants, stutters, phrases
// said again), with pauses over the windows' overlaps, the same words on both sides of such a pause, loops
// and every budget: each call's words come back in the order said, none added, and none lost outside a
// stretch that a warning names; at the default budget without loops (or where nothing is warned) that is
// the exact word sequence, beyond the 35 s that a one-pass call transcribes.
namespace sonvale::cohere_repeating_speech_test {
namespace {

using namespace testing::cohere;
using testing::Pause;
using testing::RepeatingText;
using testing::SpeechPlan;

constexpr double kWindowSeconds = 35, kHopSeconds = 30;
constexpr int kDefaultBudget = CoherePipeline::defaultMaxNewTokens;

struct CohereCall {
    SpeechPlan plan;
    std::vector<std::pair<double, double>> loops; // seconds
    int budget = kDefaultBudget;
    bool longForm = true;
    // Numbered words, each said once, at an even rate (the plan's text is not said).
    bool numberedWords = false;
};

std::string describe(const CohereCall &call) {
    std::ostringstream text;
    if (call.numberedWords)
        text << call.plan.seconds << " s of numbered words at " << call.plan.wordsPerSecond << " a second";
    else
        text << describePlan(call.plan);
    for (const auto &[from, to] : call.loops)
        text << ", loop over " << from << "–" << to << " s";
    text << ", maxNewTokens " << call.budget << (call.longForm ? ", transcribeLong" : ", transcribe");
    return text.str();
}

// The recording the doubles hear, and the words it says outside its loops (a decoder loops there instead).
struct PlannedRecording {
    HeardRecording heard;
    std::vector<testing::SaidWord> said;
};

PlannedRecording recordingOf(const CohereCall &call) {
    if (call.numberedWords) {
        PlannedRecording recording{heardRecording(call.plan.seconds, call.plan.wordsPerSecond, call.loops), {}};
        for (const SpokenWord &word : recording.heard.words) {
            const double at = static_cast<double>(word.onset) / 16000;
            recording.said.push_back({word.token, at, at});
        }
        return recording;
    }
    const std::vector<testing::TimedWord> words = plannedSpeech(call.plan);
    const std::vector<int> tokens = testing::wordNumbers(words, kFirstWordToken, kVocabularyWords);
    PlannedRecording recording;
    recording.heard.audio = heard_speech::codedAudio(static_cast<std::size_t>(std::llround(call.plan.seconds * 16000)));
    for (const auto &[from, to] : call.loops)
        recording.heard.loops.emplace_back(static_cast<std::size_t>(std::llround(from * 16000)),
                                           static_cast<std::size_t>(std::llround(to * 16000)));
    for (std::size_t k = 0; k < words.size(); ++k) {
        const auto onset = static_cast<std::size_t>(std::llround(words[k].onset * 100)) * 160;
        const bool looped =
            std::any_of(recording.heard.loops.begin(), recording.heard.loops.end(),
                        [onset](const auto &loop) { return onset >= loop.first && onset < loop.second; });
        if (looped || onset >= recording.heard.audio.size())
            continue;
        recording.heard.words.push_back({tokens[k], onset});
        const double at = static_cast<double>(onset) / 16000;
        recording.said.push_back({tokens[k], at, at});
    }
    return recording;
}

// Every "from A s to B s" of the warnings; a one-pass call of longer audio names all that follows 35 s.
std::vector<testing::WarnedStretch> warnedStretches(const std::vector<std::string> &warnings, double seconds) {
    static const std::regex stretch(R"(from ([0-9]+\.[0-9]+) s to ([0-9]+\.[0-9]+) s)");
    std::vector<testing::WarnedStretch> stretches;
    for (const std::string &warning : warnings) {
        if (warning.starts_with("Audio of "))
            stretches.push_back({kWindowSeconds, seconds});
        for (auto match = std::sregex_iterator(warning.begin(), warning.end(), stretch);
             match != std::sregex_iterator(); ++match)
            stretches.push_back({std::stod((*match)[1]), std::stod((*match)[2])});
    }
    return stretches;
}

// The stretches of transcribeLong's windows (35 s, one every 30 s) that hold no loop and at most `budget`
// words, below the default budget: each heard all its words, and none of them may be lost.
std::vector<testing::WarnedStretch> windowsHeardWhole(const CohereCall &call, const PlannedRecording &recording) {
    std::vector<testing::WarnedStretch> whole;
    if (!call.longForm)
        return whole;
    const double seconds = call.plan.seconds;
    for (double start = 0;; start += kHopSeconds) {
        const double end = std::min(start + kWindowSeconds, seconds);
        if (start > 0 && end - start <= kWindowSeconds - kHopSeconds)
            break;
        const auto within = [&](double from, double to) { return from < end && to > start; };
        const bool looped = std::any_of(call.loops.begin(), call.loops.end(),
                                        [&](const auto &loop) { return within(loop.first, loop.second); });
        const auto words =
            std::count_if(recording.said.begin(), recording.said.end(),
                          [&](const testing::SaidWord &word) { return word.start >= start && word.start < end; });
        if (!looped && (call.budget >= kDefaultBudget || words <= call.budget))
            whole.push_back({start, end});
        if (end >= seconds)
            break;
    }
    return whole;
}

std::vector<int> heardWords(const std::vector<int> &tokens) {
    std::vector<int> words;
    for (const int token : tokens)
        if (std::find(std::begin(kLoopRound), std::end(kLoopRound), token) == std::end(kLoopRound))
            words.push_back(token);
    return words;
}

// Runs one row's calls side by side and judges each.
void runRow(const std::string &row, const std::vector<CohereCall> &calls) {
    testing::ThreadWarnings warnings("CoherePipeline");
    testing::SweepTally tally(row);
    const auto encoder = std::make_shared<HeardSpeechEncoder>();
    testing::sideBySide(calls.size(), [&](std::size_t k) {
        const CohereCall &call = calls[k];
        const PlannedRecording recording = recordingOf(call);
        const CoherePipeline::LoadedModels models{
            encoder, std::make_shared<HeardSpeechDecoder>(recording.heard), {}, CoherePipeline::DecoderVariant::v2};
        const CoherePipeline pipeline{CohereMelSpectrogram(CohereMelSpectrogram::Config::modelPreset())};
        testing::ThreadWarnings::clear();
        const auto english = CohereAsrConfig::Language::english;
        const auto &audio = recording.heard.audio;
        const std::vector<int> tokens =
            (call.longForm ? pipeline.transcribeLong(audio, models, english, call.budget, 1.0F, 0)
                           : pipeline.transcribe(audio, models, english, call.budget, 1.0F, 0))
                .tokenIds;
        // At the default budget without loops a warning excuses no loss: only the one-pass call's own
        // stretch beyond its 35 s may go unheard.
        std::vector<std::string> excusing;
        for (const std::string &warning : testing::ThreadWarnings::ofThisThread())
            if (!call.loops.empty() || call.budget < kDefaultBudget || warning.starts_with("Audio of "))
                excusing.push_back(warning);
        const auto stretches = warnedStretches(excusing, call.plan.seconds);
        tally.add(judgeTranscript(recording.said, heardWords(tokens), stretches, windowsHeardWhole(call, recording)),
                  "call " + std::to_string(k) + ", " + describe(call), testing::ThreadWarnings::ofThisThread());
    });
    tally.finish();
}

// Pauses around every overlap through both calls at the default budget (the one-pass call only where the
// recording fits one pass or `bothCalls`).
std::vector<CohereCall> pauseCalls(const testing::PauseSweep &sweep, bool bothCalls = true) {
    std::vector<CohereCall> calls;
    for (const SpeechPlan &plan : pausePlans(sweep, {kWindowSeconds, kHopSeconds}))
        for (const bool longForm : {true, false})
            if (longForm || bothCalls)
                calls.push_back({plan, {}, kDefaultBudget, longForm});
    return calls;
}

const std::vector<RepeatingText> kEveryText(std::begin(testing::kRepeatingTexts), std::end(testing::kRepeatingTexts));

// Text of each kind at each rate, length and budget, through both calls, without loops or with two.
std::vector<CohereCall> budgetCalls(const std::vector<RepeatingText> &texts, const std::vector<double> &rates,
                                    const std::vector<double> &lengths, const std::vector<int> &budgets,
                                    bool withLoops) {
    std::vector<CohereCall> calls;
    std::uint32_t seed = 7;
    for (const RepeatingText text : texts)
        for (const double rate : rates)
            for (const double seconds : lengths)
                for (const int budget : budgets)
                    for (const bool longForm : {true, false}) {
                        CohereCall call{{seconds, rate, {}, {}, text, seed++}, {}, budget, longForm};
                        if (withLoops) // two loops, drawn from the seed, somewhere in the recording
                            for (const double part : {0.2, 0.6}) {
                                const double from = std::fmod(seconds * part + seed % 7, seconds - 4);
                                call.loops.emplace_back(from, from + 2 + seed % 5);
                            }
                        calls.push_back(call);
                    }
    return calls;
}

// Loops of each length from each start in 90 s of sentences and of a small vocabulary.
std::vector<CohereCall> loopCalls(const std::vector<double> &lengths, const std::vector<double> &starts) {
    std::vector<CohereCall> calls;
    std::uint32_t seed = 11;
    for (const RepeatingText text : {RepeatingText::sentences, RepeatingText::smallVocabulary})
        for (const double length : lengths)
            for (const double from : starts)
                for (const bool longForm : {true, false})
                    calls.push_back(
                        {{90, 2.5, {}, {}, text, seed++}, {{from, from + length}}, kDefaultBudget, longForm});
    return calls;
}

TEST(CohereRepeatingSpeech, APauseOverAnOverlapLosesNothing) {
    runRow("Cohere, pause over an overlap",
           pauseCalls({{RepeatingText::sentences, RepeatingText::smallVocabulary}, {2.5}, {65}, {3, 5, 8}, 1.0}));
    runRow("Cohere, pause over every overlap of 600 s",
           pauseCalls({{RepeatingText::sentences}, {2.5}, {600}, {6}, 4.0}, false));
}

TEST(CohereRepeatingSpeech, TheSameWordsBeforeAndAfterAPauseComeBackTwice) {
    runRow("Cohere, the same words around a pause",
           pauseCalls({{RepeatingText::sentences}, {2.5}, {65}, {4, 6}, 1.0, testing::kEchoPhrases}));
}

TEST(CohereRepeatingSpeech, EveryBudgetCostsOnlyWhatItsWarningNames) {
    runRow("Cohere, budgets", budgetCalls(kEveryText, {1.5, 3.1}, {36, 90}, {24, 48, 90, 95, 10000}, false));
    runRow("Cohere, budgets with two loops", budgetCalls({RepeatingText::sentences, RepeatingText::smallVocabulary},
                                                         {2.5}, {36, 90}, {24, 64, 95}, true));
    // A chant that fills the budget of each window: a cut window keeps its chant as said.
    runRow("Cohere, a chant cut in every window", {{{120, 1.5, {}, {}, RepeatingText::chant, 8781}, {}, 45, true}});
}

// A refrain or a chant of 90 s with a loop of 2–6 s from every second around the second overlap (60–65 s),
// and one as long 36 s before it: the refrain said before the loop over the overlap comes back after it.
std::vector<CohereCall> refrainLoopCalls() {
    std::vector<CohereCall> calls;
    std::uint32_t seed = 2075;
    for (const RepeatingText text : {RepeatingText::countingRefrain, RepeatingText::chant})
        for (const double rate : {1.5, 2.5})
            for (const double from : testing::evenSteps(56, 62, 1))
                for (const double length : testing::evenSteps(2, 6, 1))
                    for (const int budget : {kDefaultBudget, 10000})
                        calls.push_back({{90, rate, {}, {}, text, seed++},
                                         {{from - 36, from - 36 + length}, {from, from + length}},
                                         budget,
                                         true});
    return calls;
}

TEST(CohereRepeatingSpeech, ALoopAnywhereCostsOnlyItsWarnedStretch) {
    runRow("Cohere, loops", loopCalls({2, 4, 10, 13}, {0, 20, 28, 29, 31, 33, 40, 58, 61, 63, 88}));
    runRow("Cohere, a refrain before and after a loop over an overlap", refrainLoopCalls());
}

// Every budget at each rate and length through transcribeLong, in numbered words and in text of each kind
// in turn: a pass cut anywhere (inside an overlap too) keeps each word once.
std::vector<CohereCall> everyBudgetCalls(const std::vector<int> &budgets, const std::vector<double> &rates,
                                         const std::vector<double> &lengths) {
    std::vector<CohereCall> calls;
    std::uint32_t seed = 170;
    for (const int budget : budgets)
        for (const double rate : rates)
            for (const double seconds : lengths)
                for (const bool numbered : {true, false}) {
                    const RepeatingText text = kEveryText[seed % kEveryText.size()];
                    calls.push_back({{seconds, rate, {}, {}, text, seed++}, {}, budget, true, numbered});
                }
    return calls;
}

// A loop of each length ending at every half second from 2 s before to 2 s after each overlap's start, in
// sentences, a small vocabulary and numbered words: the next window heard what follows the loop whole.
std::vector<CohereCall> loopsEndingAtAnOverlapCalls(const std::vector<double> &lengths,
                                                    const std::vector<double> &loopSeconds,
                                                    const std::vector<double> &rates, const std::vector<int> &budgets) {
    std::vector<CohereCall> calls;
    std::uint32_t seed = 1700;
    for (const bool numbered : {true, false})
        for (const RepeatingText text : {RepeatingText::sentences, RepeatingText::smallVocabulary})
            for (const double seconds : lengths)
                for (double overlap = kHopSeconds; overlap + kWindowSeconds - kHopSeconds < seconds;
                     overlap += kHopSeconds)
                    for (const double end : testing::evenSteps(overlap - 2, overlap + 2, 0.5))
                        for (const double loop : loopSeconds)
                            for (const double rate : rates)
                                for (const int budget : budgets)
                                    if (!numbered || text == RepeatingText::sentences)
                                        calls.push_back({{seconds, rate, {}, {}, text, seed++},
                                                         {{end - loop, end}},
                                                         budget,
                                                         true,
                                                         numbered});
    return calls;
}

TEST(CohereRepeatingSpeech, APassCutInsideAnOverlapKeepsEachWordOnce) {
    std::vector<int> budgets;
    for (int budget = 40; budget <= 47; ++budget)
        budgets.push_back(budget);
    budgets.insert(budgets.end(), {64, 80, 88, 95});
    runRow("Cohere, budgets cutting a pass inside an overlap", everyBudgetCalls(budgets, {1.5, 2.5, 3}, {90}));
}

TEST(CohereRepeatingSpeech, WordsAfterALoopEndingAtAnOverlapAreKept) {
    runRow("Cohere, a loop ending around an overlap's start", loopsEndingAtAnOverlapCalls({90}, {2}, {2.5}, {kDefaultBudget}));
}

TEST(CohereRepeatingSpeech, RefrainsStuttersAndPhrasesSaidAgainComeBackAsSaid) {
    runRow("Cohere, refrains", budgetCalls(testing::kRefrainTexts, {1, 2.5, 4}, {65, 125}, {kDefaultBudget}, false));
}

// The exhaustive sweeps: one test per length (and rate), each a few minutes of CPU spread over the cores.
class CohereRepeatingSpeechSweep : public testing::LengthAndRateSweep {};

TEST_P(CohereRepeatingSpeechSweep, ExhaustivePausesOverEveryOverlap) {
    runRow(row("Cohere", "pause over every overlap"), pauseCalls(everyPause(seconds() > 125 ? 2.0 : 0.5)));
}
INSTANTIATE_TEST_SUITE_P(Pauses, CohereRepeatingSpeechSweep,
                         ::testing::Combine(::testing::Values(65, 125, 600), ::testing::Values(5, 10, 15, 25, 40, 60)),
                         testing::secondsAndTenthsName);

class CohereRepeatingSpeechSweepOfEchoes : public CohereRepeatingSpeechSweep {};

TEST_P(CohereRepeatingSpeechSweepOfEchoes, ExhaustiveTheSameWordsAroundAPause) {
    runRow(row("Cohere", "the same words around a pause"), pauseCalls(everyPause(0.5, testing::kEchoPhrases)));
}
INSTANTIATE_TEST_SUITE_P(Echoes, CohereRepeatingSpeechSweepOfEchoes,
                         ::testing::Combine(::testing::Values(65, 125), ::testing::Values(10, 25, 40)),
                         testing::secondsAndTenthsName);

class CohereRepeatingSpeechSweepOfRefrains : public ::testing::TestWithParam<int> {};

TEST_P(CohereRepeatingSpeechSweepOfRefrains, ExhaustiveRefrains) {
    runRow("Cohere, refrains, " + std::to_string(GetParam()) + " s",
           budgetCalls(testing::kRefrainTexts, testing::evenSteps(0.5, 6, 0.5), {static_cast<double>(GetParam())},
                       {kDefaultBudget}, false));
}
INSTANTIATE_TEST_SUITE_P(Seconds, CohereRepeatingSpeechSweepOfRefrains, ::testing::Values(35, 65, 90, 120, 300, 600),
                         testing::secondsName);

TEST(CohereRepeatingSpeechSweepOfBudgets, ExhaustiveBudgets) {
    std::vector<int> budgets;
    for (int budget = 24; budget <= 96; ++budget)
        budgets.push_back(budget);
    budgets.push_back(10000);
    runRow("Cohere, every budget",
           budgetCalls(kEveryText, {0.5, 1.5, 2.5, 3.1, 4.5, 6}, {36, 65, 120}, budgets, false));
    runRow("Cohere, every budget with two loops", budgetCalls(kEveryText, {1.5, 2.5, 4}, {36, 90}, budgets, true));
}

class CohereRepeatingSpeechSweepOfEveryBudget : public ::testing::TestWithParam<int> {};

TEST_P(CohereRepeatingSpeechSweepOfEveryBudget, ExhaustiveBudgetsFromOne) {
    std::vector<int> budgets;
    for (int budget = 1; budget <= kDefaultBudget; ++budget)
        budgets.push_back(budget);
    runRow("Cohere, every budget from 1, " + std::to_string(GetParam()) + " s",
           everyBudgetCalls(budgets, testing::evenSteps(0.5, 6, 0.25), {static_cast<double>(GetParam())}));
}
INSTANTIATE_TEST_SUITE_P(Seconds, CohereRepeatingSpeechSweepOfEveryBudget, ::testing::Values(60, 90, 120, 150, 180),
                         testing::secondsName);

TEST(CohereRepeatingSpeechSweepOfLoops, ExhaustiveLoopsEndingAroundEveryOverlap) {
    runRow("Cohere, loops ending around every overlap's start",
           loopsEndingAtAnOverlapCalls({60, 90, 120, 180}, {1, 2, 3, 5, 8}, {1.5, 2.5, 4}, {kDefaultBudget, 10000}));
}

TEST(CohereRepeatingSpeechSweepOfLoops, ExhaustiveLoops) {
    runRow("Cohere, loops at every second", loopCalls(testing::evenSteps(2, 13, 1), testing::evenSteps(0, 89, 1)));
}

} // namespace
} // namespace sonvale::cohere_repeating_speech_test
