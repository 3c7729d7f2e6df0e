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

struct CanaryCall {
    SpeechPlan plan;
    Pause noise; // none when it lasts 0 s
    NoiseDecoder decoder = kQuiet;
};

std::string describe(const CanaryCall &call) {
    std::ostringstream text;
    text << describePlan(call.plan);
    if (call.noise.seconds > 0)
        text << ", noise of " << call.noise.seconds << " s from " << call.noise.start << " s, " << call.decoder.name;
    return text.str();
}

struct PlannedRecording {
    SpokenRecording spoken;
    std::vector<testing::SaidWord> said;
};

int frameOf(double seconds) {
    return static_cast<int>(std::floor(seconds / kFrameSeconds + 1e-9));
}

// Each word held for as many frames as leave a silent frame before the next (at most 3), so that a word
// said twice running is heard twice; words in the noise are not said.
PlannedRecording recordingOf(const CanaryCall &call) {
    const std::vector<testing::TimedWord> words = plannedSpeech(call.plan);
    const std::vector<int> tokens =
        testing::wordNumbers(words, testing::canary::kFirstNumberedWord,
                             testing::canary::kNumberedWordsEnd - testing::canary::kFirstNumberedWord);
    const double period = 1.0 / (call.plan.wordsPerSecond * kFrameSeconds);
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
        options.declaredLength = 64; // room for 62 words a window: dense speech is cut into halves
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

} // namespace
} // namespace sonvale::canary_repeating_speech_test
