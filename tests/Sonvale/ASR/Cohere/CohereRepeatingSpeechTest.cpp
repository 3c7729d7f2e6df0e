#include "CohereHeardSpeech.hpp"
#include "Sonvale/ASR/Shared/RepetitionStart.hpp"
#include "support/LengthAndRateSweep.hpp"
#include "support/RepeatingText.hpp"
#include "support/SideBySide.hpp"
#include "support/ThreadWarnings.hpp"
#include "support/TranscriptJudge.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <optional>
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
    // Numbered words, each said once, at the plan's rates (its text is not said).
    bool numberedWords = false;
    // The last words a window's pass says (up to its budget or a loop) said again a few words into the next.
    struct PhraseAgain {
        int window = 0;          // the window whose pass says the phrase last
        std::size_t wordsIn = 0; // words of the next window before the phrase comes again
        std::size_t length = 3;  // words
    };
    std::optional<PhraseAgain> phraseAgain{};
};

std::string describe(const CohereCall &call) {
    std::ostringstream text;
    if (call.numberedWords)
        text << call.plan.seconds << " s of numbered words at " << call.plan.wordsPerSecond << " a second";
    else
        text << describePlan(call.plan);
    for (const auto &[from, to] : call.loops)
        text << ", loop over " << from << "–" << to << " s";
    if (call.phraseAgain)
        text << ", the last " << call.phraseAgain->length << " words of window " << call.phraseAgain->window
             << "'s pass said again " << call.phraseAgain->wordsIn << " words into the next";
    text << ", maxNewTokens " << call.budget << (call.longForm ? ", transcribeLong" : ", transcribe");
    return text.str();
}

// The recording the doubles hear, and the words it says outside its loops (a decoder loops there instead).
struct PlannedRecording {
    HeardRecording heard;
    std::vector<testing::SaidWord> said;
};

// Says again, a few words into the next window, the last words that the call's window says: up to its budget,
// or up to a loop that it hears.
void sayPhraseAgain(const CohereCall &call, const std::vector<testing::TimedWord> &words, std::vector<int> &tokens) {
    const CohereCall::PhraseAgain &phrase = *call.phraseAgain;
    const double start = kHopSeconds * phrase.window;
    double silentFrom = start + kWindowSeconds;
    for (const auto &[from, to] : call.loops)
        if (to > start && from < silentFrom)
            silentFrom = std::max(from, start);
    const std::size_t end = std::min(testing::firstWordFrom(words, start) + static_cast<std::size_t>(call.budget) + 1,
                                     testing::firstWordFrom(words, silentFrom));
    const std::size_t again = testing::firstWordFrom(words, start + kHopSeconds) + phrase.wordsIn;
    if (end < phrase.length || again < end || again + phrase.length > tokens.size())
        return;
    std::copy_n(tokens.begin() + static_cast<std::ptrdiff_t>(end - phrase.length), phrase.length,
                tokens.begin() + static_cast<std::ptrdiff_t>(again));
}

PlannedRecording recordingOf(const CohereCall &call) {
    if (call.numberedWords && call.plan.rateFrom.empty() && !call.phraseAgain) {
        PlannedRecording recording{heardRecording(call.plan.seconds, call.plan.wordsPerSecond, call.loops), {}};
        for (const SpokenWord &word : recording.heard.words) {
            const double at = static_cast<double>(word.onset) / 16000;
            recording.said.push_back({word.token, at, at});
        }
        return recording;
    }
    const std::vector<testing::TimedWord> words = plannedSpeech(call.plan);
    std::vector<int> tokens = testing::wordNumbers(words, kFirstWordToken, kVocabularyWords);
    if (call.numberedWords) // as `heardRecording` numbers them
        for (std::size_t k = 0; k < tokens.size(); ++k)
            tokens[k] = kFirstWordToken + static_cast<int>(k * 1237 % kVocabularyWords);
    if (call.phraseAgain)
        sayPhraseAgain(call, words, tokens);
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

// What the pass of a window [start, end) cut by the budget said and keeps: its first words up to the budget's
// tokens, or up to a loop it hears first (the decoder says nothing it heard after that).
testing::WarnedStretch saidByPass(const CohereCall &call, const PlannedRecording &recording, double start, double end) {
    for (const auto &[from, to] : call.loops)
        if (from < end && to > start)
            end = std::max(start, std::min(end, from));
    auto word = std::find_if(recording.said.begin(), recording.said.end(),
                             [&](const testing::SaidWord &said) { return said.start >= start; });
    std::vector<int> tokens;
    for (auto at = word;
         tokens.size() <= static_cast<std::size_t>(call.budget) && at != recording.said.end() && at->start < end; ++at)
        tokens.push_back(at->token);
    // A pass that ends saying the same words again cannot be told from a decoder looping, whose round another
    // window may keep: only what it said before them is its own.
    const auto repetition = findRepetitionStart(tokens);
    word += static_cast<std::ptrdiff_t>(repetition ? repetition->firstInstance : tokens.size());
    return {start, word == recording.said.end() ? end : std::min(end, word->start)};
}

// The stretches of transcribeLong's windows (35 s, one every 30 s) that hold no loop and at most `budget`
// words, below the default budget: each heard all its words, and none of them may be lost.
std::vector<testing::WarnedStretch> windowsHeardWhole(const CohereCall &call, const PlannedRecording &recording,
                                                      bool passesKeepWhatTheySaid) {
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
        else if (passesKeepWhatTheySaid && call.budget < kDefaultBudget)
            whole.push_back(saidByPass(call, recording, start, end));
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

// Runs one row's calls side by side and judges each; with `passesKeepWhatTheySaid`, no word that a window's
// pass cut by the budget said may be lost either.
void runRow(const std::string &row, const std::vector<CohereCall> &calls, bool passesKeepWhatTheySaid = false) {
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
        tally.add(judgeTranscript(recording.said, heardWords(tokens), stretches,
                                  windowsHeardWhole(call, recording, passesKeepWhatTheySaid)),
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
    runRow("Cohere, a loop ending around an overlap's start",
           loopsEndingAtAnOverlapCalls({90}, {2}, {2.5}, {kDefaultBudget}));
}

TEST(CohereRepeatingSpeech, RefrainsStuttersAndPhrasesSaidAgainComeBackAsSaid) {
    runRow("Cohere, refrains", budgetCalls(testing::kRefrainTexts, {1, 2.5, 4}, {65, 125}, {kDefaultBudget}, false));
}

// The texts of the budget shapes below: each of the suite's, names and numbers said again, and numbered words.
struct ShapeText {
    RepeatingText text;
    bool numbered;
};
std::vector<ShapeText> shapeTexts(const std::vector<RepeatingText> &texts) {
    std::vector<ShapeText> shaped;
    for (const RepeatingText text : texts)
        shaped.push_back({text, false});
    shaped.push_back({RepeatingText::sentences, true});
    return shaped;
}
const std::vector<RepeatingText> kShapeTexts{
    RepeatingText::sentences, RepeatingText::smallVocabulary, RepeatingText::countingRefrain, RepeatingText::chant,
    RepeatingText::stutters,  RepeatingText::phrasesAgain,    RepeatingText::namesAndNumbers};

std::vector<int> budgetsFrom(int first, int last) {
    std::vector<int> budgets;
    for (int budget = first; budget <= last; ++budget)
        budgets.push_back(budget);
    return budgets;
}

// A last window barely longer than the overlap (recordings that end 0.04 or 0.1 s past an overlap) through
// transcribeLong at each budget: what that window heard whole, and what it alone heard, is kept.
std::vector<CohereCall> shortLastWindowCalls(const std::vector<ShapeText> &texts, const std::vector<double> &lengths,
                                             const std::vector<double> &rates, const std::vector<int> &budgets) {
    std::vector<CohereCall> calls;
    std::uint32_t seed = 178;
    for (const ShapeText &text : texts)
        for (const double seconds : lengths)
            for (const double rate : rates)
                for (const int budget : budgets)
                    calls.push_back({{seconds, rate, {}, {}, text.text, seed++}, {}, budget, true, text.numbered});
    return calls;
}

// Speech whose rate in each 30-s stretch brings the budget's tokens of each of the first `cut` windows to
// `into` s into its overlap (each taken in turn from the list), at `lastRate` after them: two or three
// consecutive windows cut inside their overlaps.
SpeechPlan cutInsideOverlapsPlan(int budget, int cut, const std::vector<double> &into, double lastRate,
                                 const ShapeText &text, std::uint32_t seed) {
    SpeechPlan plan{kHopSeconds * cut + kWindowSeconds, lastRate, {}, {}, text.text, seed};
    std::vector<double> rates(static_cast<std::size_t>(cut) + 1, lastRate);
    for (int k = cut - 1; k >= 0; --k) {
        const double x = into[static_cast<std::size_t>(k) % into.size()];
        // A pass holds budget + 1 tokens; the half puts the next word's onset after the cut.
        rates[static_cast<std::size_t>(k)] =
            std::max(0.2, (budget + 1.5 - rates[static_cast<std::size_t>(k) + 1] * x) / kHopSeconds);
    }
    plan.wordsPerSecond = rates[0];
    for (int k = 1; k <= cut; ++k)
        plan.rateFrom.emplace_back(kHopSeconds * k, rates[static_cast<std::size_t>(k)]);
    return plan;
}

std::vector<CohereCall> cutInsideOverlapsCalls(const std::vector<ShapeText> &texts, const std::vector<int> &cuts,
                                               const std::vector<std::vector<double>> &intos,
                                               const std::vector<double> &lastRates, const std::vector<int> &budgets) {
    std::vector<CohereCall> calls;
    std::uint32_t seed = 1782;
    for (const ShapeText &text : texts)
        for (const int cut : cuts)
            for (const auto &into : intos)
                for (const double lastRate : lastRates)
                    for (const int budget : budgets)
                        calls.push_back({cutInsideOverlapsPlan(budget, cut, into, lastRate, text, seed++),
                                         {},
                                         budget,
                                         true,
                                         text.numbered});
    return calls;
}

// A pass cut (by the budget, or by a loop it hears first) beside an overlap whose own pass loops (a loop of
// `loopSeconds` from `loopInto` s into the first overlap), with the pass's last words said again 0–6 words
// into the next window.
std::vector<CohereCall> cutBesideALoopCalls(const std::vector<ShapeText> &texts, const std::vector<double> &rates,
                                            const std::vector<double> &loopInto, const std::vector<double> &loopSeconds,
                                            const std::vector<int> &budgets) {
    std::vector<CohereCall> calls;
    std::uint32_t seed = 1783;
    for (const ShapeText &text : texts)
        for (const double rate : rates)
            for (const double into : loopInto)
                for (const double length : loopSeconds)
                    for (std::size_t wordsIn = 0; wordsIn <= 6; ++wordsIn)
                        for (const int budget : budgets) {
                            CohereCall call{{65, rate, {}, {}, text.text, seed++},
                                            {{kHopSeconds + into, kHopSeconds + into + length}},
                                            budget,
                                            true,
                                            text.numbered};
                            call.phraseAgain = CohereCall::PhraseAgain{0, wordsIn, 3 + wordsIn % 2};
                            calls.push_back(call);
                        }
    return calls;
}

// A rate that changes at or near a seam (from `from` s on), each pair of `rates` both ways round.
std::vector<CohereCall> rateChangeCalls(const std::vector<ShapeText> &texts, const std::vector<double> &rates,
                                        const std::vector<double> &changes, const std::vector<int> &budgets) {
    std::vector<CohereCall> calls;
    std::uint32_t seed = 1784;
    for (const ShapeText &text : texts)
        for (const double before : rates)
            for (const double after : rates)
                for (const double from : changes)
                    for (const int budget : budgets)
                        if (before != after) {
                            SpeechPlan plan{from < 50 ? 65.0 : 95.0, before, {}, {}, text.text, seed++};
                            plan.rateFrom = {{from, after}};
                            calls.push_back({plan, {}, budget, true, text.numbered});
                        }
    return calls;
}

TEST(CohereRepeatingSpeech, ALastWindowBarelyLongerThanTheOverlapKeepsWhatItHeard) {
    runRow("Cohere, a last window barely longer than the overlap",
           shortLastWindowCalls(shapeTexts({RepeatingText::sentences, RepeatingText::namesAndNumbers}), {65.04, 95.1},
                                {1.5, 2.5, 4}, {1, 13, 47, 90}),
           true);
}

TEST(CohereRepeatingSpeech, ConsecutiveWindowsCutInsideTheirOverlapsKeepEachWordOnce) {
    runRow("Cohere, consecutive windows cut inside their overlaps",
           cutInsideOverlapsCalls(shapeTexts({RepeatingText::sentences, RepeatingText::namesAndNumbers}), {2, 3},
                                  {{0.5}, {2.5, 4.5}}, {1.5}, {30, 64, 96}),
           true);
}

TEST(CohereRepeatingSpeech, ACutPassBesideALoopingOverlapLosesOnlyWhatIsWarned) {
    runRow("Cohere, a cut pass beside an overlap whose pass loops",
           cutBesideALoopCalls(shapeTexts({RepeatingText::sentences}), {1.5}, {3.5}, {1}, {2, 3, 4, 24, 40}), true);
}

TEST(CohereRepeatingSpeech, ARateThatChangesAtASeamLosesOnlyWhatIsWarned) {
    runRow("Cohere, a rate that changes at a seam",
           rateChangeCalls(shapeTexts({RepeatingText::sentences, RepeatingText::namesAndNumbers}), {1, 6},
                           {28, 31, 33, 62}, {24, 48, 70, 95}),
           true);
    // A chant that a cut pass says again and again over the overlap it shares with the stretch before.
    runRow("Cohere, a chant through a rate change at a seam",
           rateChangeCalls(shapeTexts({RepeatingText::chant}), {1, 2.5, 6}, {34, 58, 62}, {27, 34, 35, 38, 40}), true);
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

// The four budget shapes at every budget from 1, with every text of the suite, names and numbers said again
// and numbered words.
class CohereRepeatingSpeechSweepOfShortLastWindows : public ::testing::TestWithParam<int> {};

TEST_P(CohereRepeatingSpeechSweepOfShortLastWindows, ExhaustiveBudgetsFromOne) {
    const double seconds = GetParam() / 100.0;
    runRow("Cohere, a last window barely longer than the overlap, " + std::to_string(seconds) + " s",
           shortLastWindowCalls(shapeTexts(kShapeTexts), {seconds}, {1.5, 2.5, 4}, budgetsFrom(1, kDefaultBudget)),
           true);
}
INSTANTIATE_TEST_SUITE_P(Hundredths, CohereRepeatingSpeechSweepOfShortLastWindows,
                         ::testing::Values(6504, 6510, 9504, 9510, 12504, 12510),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::to_string(info.param / 100) + "_" + std::to_string(info.param % 100 / 10) +
                                    std::to_string(info.param % 10) + "s";
                         });

TEST(CohereRepeatingSpeechSweepOfBudgetShapes, ExhaustiveWindowsCutInsideTheirOverlaps) {
    std::vector<std::vector<double>> intos;
    for (const double first : testing::evenSteps(0.5, 4.5, 1))
        for (const double second : testing::evenSteps(0.5, 4.5, 1))
            intos.push_back({first, second, 5 - first});
    runRow("Cohere, consecutive windows cut inside their overlaps, every budget",
           cutInsideOverlapsCalls(shapeTexts({RepeatingText::sentences, RepeatingText::namesAndNumbers}), {2, 3}, intos,
                                  {1, 2.5}, budgetsFrom(30, kDefaultBudget)),
           true);
}

TEST(CohereRepeatingSpeechSweepOfBudgetShapes, ExhaustiveCutPassesBesideALoopingOverlap) {
    runRow("Cohere, a cut pass beside an overlap whose pass loops, every budget",
           cutBesideALoopCalls(shapeTexts({RepeatingText::sentences, RepeatingText::namesAndNumbers}), {1.5, 2.5, 4},
                               {0.5, 2, 3.5}, {1, 3}, budgetsFrom(1, kDefaultBudget)),
           true);
}

TEST(CohereRepeatingSpeechSweepOfBudgetShapes, ExhaustiveRateChangesAtASeam) {
    runRow("Cohere, a rate that changes at a seam, every budget",
           rateChangeCalls(shapeTexts(kShapeTexts), {1, 2.5, 4, 6}, {28, 30, 32, 34, 36, 58, 62},
                           budgetsFrom(1, kDefaultBudget)),
           true);
}

} // namespace
} // namespace sonvale::cohere_repeating_speech_test
