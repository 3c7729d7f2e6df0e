#include "Sonvale/ASR/Canary/CanaryManager.hpp"

#include "CanaryDoubles.hpp"
#include "SpokenRecording.hpp"
#include "support/LengthAndRateSweep.hpp"
#include "support/RepeatingText.hpp"
#include "support/SideBySide.hpp"
#include "support/ThreadWarnings.hpp"
#include "support/TranscriptJudge.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <exception>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// Canary's windows and halves over speech whose words repeat (sentences, a small vocabulary, refrains,
// chants, stutters, phrases said again), with pauses over the windows' overlaps, the same words on both
// sides of such a pause, and noise on which a decoder invents words or loops: each recording's words come
// back in the order said, none added, and none lost outside a stretch that a warning names; without noise
// (or where nothing is warned) that is the exact word sequence.
namespace sonvale::canary_repeating_speech_test {
namespace {

using testing::Pause;
using testing::RepeatingText;
using testing::SpeechPlan;
using testing::canary::FrameSpan;
using testing::canary::kFrameSeconds;
using testing::canary::SpokenRecording;

constexpr double kWindowSeconds = 15, kHopSeconds = 12;

// How a decoder behaves over noise: it invents words there, or says the same two words again and again.
struct NoiseDecoder {
    const char *name;
    testing::canary::Invention invention;
    bool loops;
};
const NoiseDecoder kQuiet{"no noise", {}, false};
const NoiseDecoder kNoiseDecoders[] = {
    {"an invented word a frame once it has talked", {1, true, 0}, false},
    {"three invented words a frame after 4 s of noise", {3, false, 50}, false},
    {"a loop", {}, true},
};

// Room for 62 words a window: dense speech is cut into halves.
constexpr int kUsualRoom = 62;

struct CanaryCall {
    SpeechPlan plan;
    Pause noise; // none when it lasts 0 s
    NoiseDecoder decoder = kQuiet;
    int room = kUsualRoom; // tokens the decoder's input holds after the prompt
    // The last words said before the noise, said again this many words into the window after the first.
    std::optional<std::size_t> phraseAgainWordsIn{};
};

std::string describe(const CanaryCall &call) {
    std::ostringstream text;
    text << describePlan(call.plan);
    if (call.noise.seconds > 0)
        text << ", noise of " << call.noise.seconds << " s from " << call.noise.start << " s, " << call.decoder.name;
    if (call.phraseAgainWordsIn)
        text << ", the last 3 words before it said again " << *call.phraseAgainWordsIn << " words into the next window";
    if (call.room != kUsualRoom)
        text << ", room for " << call.room << " tokens";
    return text.str();
}

struct PlannedRecording {
    SpokenRecording spoken;
    std::vector<testing::SaidWord> said;
};

int frameOf(double seconds) {
    return static_cast<int>(std::floor(seconds / kFrameSeconds + 1e-9));
}

// The three words said last before the noise, said again `wordsIn` words into the second window.
void sayPhraseAgain(const CanaryCall &call, const std::vector<testing::TimedWord> &words, std::vector<int> &tokens) {
    constexpr std::size_t kLength = 3;
    const std::size_t end = testing::firstWordFrom(words, call.noise.start);
    const std::size_t again = testing::firstWordFrom(words, kHopSeconds) + *call.phraseAgainWordsIn;
    if (end >= kLength && again >= end && again + kLength <= tokens.size())
        std::copy_n(tokens.begin() + static_cast<std::ptrdiff_t>(end - kLength), kLength,
                    tokens.begin() + static_cast<std::ptrdiff_t>(again));
}

// Each word held for as many frames as leave a silent frame before the next (at most 3), so that a word
// said twice running is heard twice; words in the noise are not said.
PlannedRecording recordingOf(const CanaryCall &call) {
    const std::vector<testing::TimedWord> words = plannedSpeech(call.plan);
    std::vector<int> tokens =
        testing::wordNumbers(words, testing::canary::kFirstNumberedWord,
                             testing::canary::kNumberedWordsEnd - testing::canary::kFirstNumberedWord);
    if (call.phraseAgainWordsIn)
        sayPhraseAgain(call, words, tokens);
    // Frames between words at the fastest rate of the plan.
    double fastest = call.plan.wordsPerSecond;
    for (const auto &[from, rate] : call.plan.rateFrom)
        fastest = std::max(fastest, rate);
    const double period = 1.0 / (fastest * kFrameSeconds);
    PlannedRecording recording;
    SpokenRecording &spoken = recording.spoken;
    const int frames = frameOf(call.plan.seconds);
    spoken.audio.assign(static_cast<std::size_t>(frames) * testing::canary::kSamplesPerFrame, 0.0F);
    spoken.wordFrames = std::clamp(static_cast<int>(period) - 1, 1, 3);
    const FrameSpan noise{frameOf(call.noise.start), std::min(frames, frameOf(call.noise.start + call.noise.seconds))};
    for (std::size_t k = 0; k < words.size(); ++k) {
        const int frame = frameOf(words[k].onset);
        if (frame + spoken.wordFrames > frames || (frame + spoken.wordFrames > noise.first && frame < noise.end))
            continue;
        spoken.words.emplace_back(frame, tokens[k]);
        std::fill_n(spoken.audio.begin() + static_cast<std::ptrdiff_t>(frame) * testing::canary::kSamplesPerFrame,
                    spoken.wordFrames * testing::canary::kSamplesPerFrame, static_cast<float>(tokens[k]));
        recording.said.push_back({tokens[k], frame * kFrameSeconds, (frame + spoken.wordFrames) * kFrameSeconds});
    }
    if (noise.end > noise.first)
        spoken = testing::canary::withNoise(std::move(spoken), noise, call.decoder.loops);
    return recording;
}

// The numbered words of a transcript ("w<token>"); invented words and a loop's words are not compared.
std::vector<int> heardWords(const std::string &text) {
    std::vector<int> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        if (word.size() > 1 && word[0] == 'w' && std::isdigit(static_cast<unsigned char>(word[1])))
            words.push_back(std::stoi(word.substr(1)));
    return words;
}

// Runs one row's recordings side by side, each through doubles of its own, and judges each.
void runRow(const std::string &row, const std::vector<CanaryCall> &calls) {
    testing::ThreadWarnings warnings("CanaryManager");
    testing::SweepTally tally(row);
    testing::sideBySide(calls.size(), [&](std::size_t k) {
        const CanaryCall &call = calls[k];
        const PlannedRecording recording = recordingOf(call);
        testing::canary::Options options;
        options.declaredLength = call.room + static_cast<std::int64_t>(options.promptLength);
        options.wordsFromAudio = true;
        options.invention = call.decoder.invention;
        testing::canary::Doubles doubles(options);
        for (const auto &model : {doubles.preprocessor, doubles.encoder, doubles.decoder, doubles.projection})
            model->setRecordsValues(false);
        testing::ThreadWarnings::clear();
        testing::TranscriptVerdict verdict;
        try {
            const std::string text =
                CanaryManager(doubles.models(), doubles.prompt()).transcribe(recording.spoken.audio);
            // Without noise a warning excuses no loss.
            std::vector<testing::WarnedStretch> stretches;
            for (const std::string &warning : testing::ThreadWarnings::ofThisThread()) {
                if (call.noise.seconds == 0)
                    break;
                const auto [from, to] = testing::canary::warnedStretch(warning);
                stretches.push_back({from, to});
            }
            verdict = judgeTranscript(recording.said, heardWords(text), stretches);
        } catch (const std::exception &error) {
            verdict = {false, recording.said.size(), 0, std::string("failed: ") + error.what()};
        }
        tally.add(verdict, "call " + std::to_string(k) + ", " + describe(call),
                  testing::ThreadWarnings::ofThisThread());
    });
    tally.finish();
}

std::vector<CanaryCall> pauseCalls(const testing::PauseSweep &sweep) {
    std::vector<CanaryCall> calls;
    for (const SpeechPlan &plan : pausePlans(sweep, {kWindowSeconds, kHopSeconds}))
        calls.push_back({plan, {}});
    return calls;
}

// Text of each kind at each rate and length, several seeds each.
std::vector<CanaryCall> textCalls(const std::vector<RepeatingText> &texts, const std::vector<double> &rates,
                                  const std::vector<double> &lengths, std::uint32_t seeds) {
    std::vector<CanaryCall> calls;
    for (const RepeatingText text : texts)
        for (const double rate : rates)
            for (const double seconds : lengths)
                for (std::uint32_t seed = 1; seed <= seeds; ++seed)
                    calls.push_back(
                        {{seconds, rate, {}, {}, text, seed * 7919 + static_cast<std::uint32_t>(rate * 10)}, {}});
    return calls;
}

// Noise of each length from each start in 90 s of sentences and of a small vocabulary, with each decoder.
std::vector<CanaryCall> noiseCalls(const std::vector<double> &lengths, const std::vector<double> &starts, double rate) {
    std::vector<CanaryCall> calls;
    std::uint32_t seed = 17;
    for (const RepeatingText text : {RepeatingText::sentences, RepeatingText::smallVocabulary})
        for (const double length : lengths)
            for (const double start : starts)
                for (const NoiseDecoder &decoder : kNoiseDecoders)
                    if (start + length <= 90)
                        calls.push_back({{90, rate, {}, {}, text, seed++}, {start, length}, decoder});
    return calls;
}

TEST(CanaryRepeatingSpeech, APauseOverAnOverlapLosesNothing) {
    runRow("Canary, pause over an overlap",
           pauseCalls({{RepeatingText::sentences, RepeatingText::smallVocabulary}, {2.5}, {27, 39}, {1, 3, 5}, 1.0}));
    runRow("Canary, pause over every overlap of 600 s",
           pauseCalls({{RepeatingText::sentences}, {2.5}, {600}, {4}, 2.0}));
}

TEST(CanaryRepeatingSpeech, TheSameWordsBeforeAndAfterAPauseComeBackTwice) {
    runRow("Canary, the same words around a pause",
           pauseCalls({{RepeatingText::sentences}, {2.5}, {39}, {3, 5}, 1.0, testing::kEchoPhrases}));
}

TEST(CanaryRepeatingSpeech, NoiseAnywhereCostsOnlyItsWarnedStretch) {
    runRow("Canary, noise", noiseCalls({2, 7, 13}, {0, 10, 12, 22, 25, 47, 77}, 2.5));
}

TEST(CanaryRepeatingSpeech, RefrainsStuttersAndPhrasesSaidAgainComeBackAsSaid) {
    runRow("Canary, refrains", textCalls(testing::kRefrainTexts, {1, 2.5, 4, 6}, {39, 90}, 2));
}

// The budget shapes of the windows' seams at the decoder's room: sentences, names and numbers said again.
const std::vector<RepeatingText> kShapeTexts{RepeatingText::sentences, RepeatingText::namesAndNumbers};

std::vector<int> roomsFrom(int first, int last) {
    std::vector<int> rooms;
    for (int room = first; room <= last; ++room)
        rooms.push_back(room);
    return rooms;
}

// A last window barely longer than the overlap (recordings that end 0.04 or 0.1 s past one).
std::vector<CanaryCall> shortLastWindowCalls(const std::vector<RepeatingText> &texts,
                                             const std::vector<double> &lengths, const std::vector<double> &rates,
                                             const std::vector<int> &rooms) {
    std::vector<CanaryCall> calls;
    std::uint32_t seed = 178;
    for (const RepeatingText text : texts)
        for (const double seconds : lengths)
            for (const double rate : rates)
                for (const int room : rooms)
                    calls.push_back({{seconds, rate, {}, {}, text, seed++}, {}, kQuiet, room});
    return calls;
}

// Speech whose rate in each 12-s stretch brings the decoder's room of each of the first `filled` windows to
// `into` s into its overlap (taken in turn), at `lastRate` after them: consecutive windows that fill
// inside their overlaps and are decoded again in halves.
std::vector<CanaryCall> filledInsideOverlapsCalls(const std::vector<RepeatingText> &texts,
                                                  const std::vector<int> &filled,
                                                  const std::vector<std::vector<double>> &intos,
                                                  const std::vector<double> &lastRates, const std::vector<int> &rooms) {
    std::vector<CanaryCall> calls;
    std::uint32_t seed = 1782;
    for (const RepeatingText text : texts)
        for (const int windows : filled)
            for (const auto &into : intos)
                for (const double lastRate : lastRates)
                    for (const int room : rooms) {
                        std::vector<double> rates(static_cast<std::size_t>(windows) + 1, lastRate);
                        for (int k = windows - 1; k >= 0; --k) {
                            const auto at = static_cast<std::size_t>(k);
                            rates[at] = std::clamp((room + 1.5 - rates[at + 1] * into[at % into.size()]) / kHopSeconds,
                                                   0.2, 6.0);
                        }
                        SpeechPlan plan{kHopSeconds * windows + kWindowSeconds, rates[0], {}, {}, text, seed++};
                        for (int k = 1; k <= windows; ++k)
                            plan.rateFrom.emplace_back(kHopSeconds * k, rates[static_cast<std::size_t>(k)]);
                        calls.push_back({plan, {}, kQuiet, room});
                    }
    return calls;
}

// A stretch kept short by noise it loops on from `into` s into the first overlap, for `seconds` s, beside that
// overlap's own pass, which loops too, with the last words before the noise said again 0–6 words into the next
// window.
std::vector<CanaryCall> loopBesideAnOverlapCalls(const std::vector<RepeatingText> &texts,
                                                 const std::vector<double> &rates, const std::vector<double> &intos,
                                                 const std::vector<double> &lengths, const std::vector<int> &rooms) {
    std::vector<CanaryCall> calls;
    std::uint32_t seed = 1783;
    for (const RepeatingText text : texts)
        for (const double rate : rates)
            for (const double into : intos)
                for (const double seconds : lengths)
                    for (std::size_t wordsIn = 0; wordsIn <= 6; ++wordsIn)
                        for (const int room : rooms)
                            calls.push_back({{39, rate, {}, {}, text, seed++},
                                             {kHopSeconds + into, seconds},
                                             kNoiseDecoders[2],
                                             room,
                                             wordsIn});
    return calls;
}

// A rate that changes at or near a seam, each pair of `rates` both ways round.
std::vector<CanaryCall> rateChangeCalls(const std::vector<RepeatingText> &texts, const std::vector<double> &rates,
                                        const std::vector<double> &changes, const std::vector<int> &rooms) {
    std::vector<CanaryCall> calls;
    std::uint32_t seed = 1784;
    for (const RepeatingText text : texts)
        for (const double before : rates)
            for (const double after : rates)
                for (const double from : changes)
                    for (const int room : rooms)
                        if (before != after) {
                            SpeechPlan plan{from < 20 ? 27.0 : 39.0, before, {}, {}, text, seed++};
                            plan.rateFrom = {{from, after}};
                            calls.push_back({plan, {}, kQuiet, room});
                        }
    return calls;
}

TEST(CanaryRepeatingSpeech, ALastWindowBarelyLongerThanTheOverlapKeepsWhatItHeard) {
    runRow("Canary, a last window barely longer than the overlap",
           shortLastWindowCalls(kShapeTexts, {27.04, 39.1}, {1.5, 4}, {8, 20, 40, kUsualRoom}));
}

TEST(CanaryRepeatingSpeech, ConsecutiveWindowsFilledInsideTheirOverlapsKeepEachWordOnce) {
    runRow("Canary, consecutive windows filled inside their overlaps",
           filledInsideOverlapsCalls(kShapeTexts, {2, 3}, {{0.5}, {2.5}}, {1.5}, {24, 40}));
}

TEST(CanaryRepeatingSpeech, ALoopBesideALoopingOverlapLosesOnlyWhatIsWarned) {
    runRow("Canary, a stretch kept short beside an overlap whose pass loops",
           loopBesideAnOverlapCalls({RepeatingText::sentences}, {2.5}, {1}, {2}, {20, kUsualRoom}));
    // Halves begun inside the loop miss a word at its edge, words as "the" said again after it mark no seam, and
    // a phrase said again brings a word said once back later: each word still comes back once.
    runRow("Canary, a stretch kept short beside an overlap whose pass loops, words said again after the loop",
           loopBesideAnOverlapCalls({RepeatingText::sentences}, {2.5, 4}, {1.5}, {3}, {25, 32, 35}));
    // Halves past the noise hear what follows the loop, which the next window says after its own round of it.
    runRow("Canary, a stretch kept short beside an overlap whose pass loops, words heard after the loop",
           loopBesideAnOverlapCalls({RepeatingText::sentences}, {2.5}, {0.5}, {1}, {37, 46, 51}));
    runRow("Canary, a stretch kept short beside an overlap whose pass loops, names and numbers after the loop",
           loopBesideAnOverlapCalls({RepeatingText::namesAndNumbers}, {2.5}, {1.5, 2.5}, {2, 3}, {27, 28, 31}));
}

TEST(CanaryRepeatingSpeech, ARateThatChangesAtASeamLosesNothing) {
    runRow("Canary, a rate that changes at a seam", rateChangeCalls(kShapeTexts, {1, 6}, {11, 13}, {20, kUsualRoom}));
}

// The exhaustive sweeps: one test per length (and rate or noise length), each a few minutes of CPU spread
// over the cores.
class CanaryRepeatingSpeechSweep : public testing::LengthAndRateSweep {};

TEST_P(CanaryRepeatingSpeechSweep, ExhaustivePausesOverEveryOverlap) {
    runRow(row("Canary", "pause over every overlap"), pauseCalls(everyPause(seconds() > 100 ? 1.0 : 0.5)));
}
INSTANTIATE_TEST_SUITE_P(Pauses, CanaryRepeatingSpeechSweep,
                         ::testing::Combine(::testing::Values(39, 90, 600), ::testing::Values(5, 10, 15, 25, 40, 60)),
                         testing::secondsAndTenthsName);

class CanaryRepeatingSpeechSweepOfEchoes : public CanaryRepeatingSpeechSweep {};

TEST_P(CanaryRepeatingSpeechSweepOfEchoes, ExhaustiveTheSameWordsAroundAPause) {
    runRow(row("Canary", "the same words around a pause"), pauseCalls(everyPause(0.5, testing::kEchoPhrases)));
}
INSTANTIATE_TEST_SUITE_P(Echoes, CanaryRepeatingSpeechSweepOfEchoes,
                         ::testing::Combine(::testing::Values(39, 90), ::testing::Values(10, 25, 40)),
                         testing::secondsAndTenthsName);

class CanaryRepeatingSpeechSweepOfRefrains : public ::testing::TestWithParam<int> {};

TEST_P(CanaryRepeatingSpeechSweepOfRefrains, ExhaustiveRefrains) {
    runRow("Canary, refrains, " + std::to_string(GetParam()) + " s",
           textCalls(testing::kRefrainTexts, testing::evenSteps(0.5, 6, 0.5), {static_cast<double>(GetParam())},
                     GetParam() > 100 ? 1 : 4));
}
INSTANTIATE_TEST_SUITE_P(Seconds, CanaryRepeatingSpeechSweepOfRefrains, ::testing::Values(39, 90, 300, 600),
                         testing::secondsName);

class CanaryRepeatingSpeechSweepOfNoise : public ::testing::TestWithParam<int> {};

TEST_P(CanaryRepeatingSpeechSweepOfNoise, ExhaustiveNoiseAtEverySecond) {
    runRow("Canary, noise of " + std::to_string(GetParam()) + " s at every second",
           noiseCalls({static_cast<double>(GetParam())}, testing::evenSteps(0, 90 - GetParam(), 1), 2.5));
}
INSTANTIATE_TEST_SUITE_P(Seconds, CanaryRepeatingSpeechSweepOfNoise, ::testing::Range(2, 14), testing::secondsName);

// The budget shapes at every room of the decoder from 4 tokens to 96 (from 16 where fast speech splits a
// window into so many short stretches that the doubles' records of them fill the memory).
TEST(CanaryRepeatingSpeechSweepOfRooms, ExhaustiveShortLastWindows) {
    runRow("Canary, a last window barely longer than the overlap, every room",
           shortLastWindowCalls(kShapeTexts, {27.04, 27.1, 39.04, 39.1, 51.04, 51.1}, {1.5, 2.5, 4}, roomsFrom(4, 96)));
}

TEST(CanaryRepeatingSpeechSweepOfRooms, ExhaustiveWindowsFilledInsideTheirOverlaps) {
    std::vector<std::vector<double>> intos;
    for (const double first : testing::evenSteps(0.5, 2.5, 1))
        for (const double second : testing::evenSteps(0.5, 2.5, 1))
            intos.push_back({first, second, 3 - first});
    runRow("Canary, consecutive windows filled inside their overlaps, every room",
           filledInsideOverlapsCalls(kShapeTexts, {2, 3}, intos, {1, 2.5}, roomsFrom(20, 96)));
}

TEST(CanaryRepeatingSpeechSweepOfRooms, ExhaustiveLoopsBesideALoopingOverlap) {
    runRow("Canary, a stretch kept short beside an overlap whose pass loops, every room",
           loopBesideAnOverlapCalls(kShapeTexts, {1.5, 2.5, 4}, {0.5, 1.5, 2.5}, {1, 2, 3}, roomsFrom(24, 96)));
}

TEST(CanaryRepeatingSpeechSweepOfRooms, ExhaustiveRateChangesAtASeam) {
    runRow("Canary, a rate that changes at a seam, every room",
           rateChangeCalls(kShapeTexts, {1, 2.5, 4, 6}, {10, 11, 12, 13, 14, 15, 24, 26}, roomsFrom(16, 96)));
}

} // namespace
} // namespace sonvale::canary_repeating_speech_test
