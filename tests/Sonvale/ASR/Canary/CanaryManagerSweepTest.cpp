#include "Sonvale/ASR/Canary/CanaryManager.hpp"

#include "CanaryDoubles.hpp"
#include "SpokenRecording.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// Canary over recordings where a decoder invents words or loops over noise, and over sparse speech: every
// word comes back once, and a word is lost only inside a stretch that a warning names, beside the noise.
namespace sonvale::canary_manager_sweep_test {
namespace {

using testing::canary::FrameSpan;
using testing::canary::Invention;
using testing::canary::SpokenRecording;

constexpr int kFramesPerSecondTimesTwo = 25; // 12.5 frames a second
constexpr int kWindowSeconds = 15;
constexpr int kHopSeconds = 12;

int framesOf(double seconds) {
    return static_cast<int>(seconds * kFramesPerSecondTimesTwo / 2);
}

// How a decoder behaves over noise: it invents words there, or says the same two words again and again.
struct NoiseDecoder {
    const char *name;
    Invention invention;
    bool loops;
};
const NoiseDecoder kNoiseDecoders[] = {
    {"one invented word a frame once it has talked", {1, true, 0}, false},
    {"three invented words a frame once it has talked", {3, true, 0}, false},
    {"one invented word a frame after 4 s of noise", {1, false, 50}, false},
    {"three invented words a frame after 4 s of noise", {3, false, 50}, false},
    {"a loop", {}, true},
};

// Transcribes `recording` through doubles of 62 tokens after the prompt (room for 15 s of words every
// 0.32 s) that behave over the noise as `decoder` says, and checks the transcript.
void expectEveryWordOnce(const SpokenRecording &recording, const NoiseDecoder &decoder) {
    testing::canary::Options options;
    options.declaredLength = 64;
    options.wordsFromAudio = true;
    options.invention = decoder.invention;
    testing::canary::Doubles doubles(options);
    for (const auto &model : {doubles.preprocessor, doubles.encoder, doubles.decoder, doubles.projection})
        model->setRecordsValues(false);
    testing::LogCapture log;
    std::string text;
    try {
        text = CanaryManager(doubles.models(), doubles.prompt()).transcribe(recording.audio);
    } catch (const std::exception &error) {
        ADD_FAILURE() << error.what();
        return;
    }
    const std::vector<std::string> faults =
        testing::canary::transcriptFaults(recording, text, testing::canary::canaryWarnings(log));
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults) << "\nheard: " << text;
}

// `seconds` s of 3-frame words every 0.32 s, with `noiseSeconds` s of noise from `noiseStart` s.
SpokenRecording wordsWithNoise(double seconds, double noiseStart, double noiseSeconds, bool loops, std::uint32_t seed) {
    const FrameSpan noise{framesOf(noiseStart), framesOf(noiseStart + noiseSeconds)};
    return testing::canary::withNoise(testing::canary::spokenWords(framesOf(seconds), 3, 4.0, seed, noise), noise,
                                      loops);
}

// Noise at the start, in the middle, across the overlap of two windows near the middle, or at the end; every
// length, noise length and placement with every inventing decoder.
enum class NoiseAt { start, middle, overlap, end };

void sweepPlacedNoise(const std::vector<int> &lengths, const std::vector<int> &noiseLengths) {
    for (const int seconds : lengths)
        for (const int noiseSeconds : noiseLengths)
            for (const NoiseAt at : {NoiseAt::start, NoiseAt::middle, NoiseAt::overlap, NoiseAt::end})
                for (const NoiseDecoder &decoder : kNoiseDecoders) {
                    if (noiseSeconds + 2 > seconds || decoder.loops)
                        continue;
                    const int frames = framesOf(seconds), noise = framesOf(noiseSeconds);
                    const int windows = frames <= 187 ? 1 : 2 + (frames - 188) / 150;
                    const int starts[] = {0, (frames - noise) / 2, 150 * std::max(0, windows / 2 - 1) + 169 - noise / 2,
                                          frames - noise};
                    const int start = std::clamp(starts[static_cast<int>(at)], 0, frames - noise);
                    SCOPED_TRACE(::testing::Message()
                                 << seconds << " s, noise of " << noiseSeconds << " s from "
                                 << start * testing::canary::kFrameSeconds << " s, " << decoder.name);
                    const FrameSpan span{start, start + noise};
                    expectEveryWordOnce(
                        testing::canary::withNoise(
                            testing::canary::spokenWords(frames, 3, 4.0,
                                                         static_cast<std::uint32_t>(seconds * 31 + noiseSeconds), span),
                            span, false),
                        decoder);
                }
}

// 90 s with noise of `noiseSeconds` s starting at each of `startSeconds`, with each of `decoders`.
void sweepNoiseAcross90s(int noiseSeconds, const std::vector<int> &startSeconds,
                         const std::vector<NoiseDecoder> &decoders) {
    for (const int start : startSeconds)
        for (const NoiseDecoder &decoder : decoders) {
            SCOPED_TRACE(::testing::Message()
                         << "noise of " << noiseSeconds << " s from " << start << " s of 90 s, " << decoder.name);
            expectEveryWordOnce(wordsWithNoise(90, start, noiseSeconds, decoder.loops,
                                               static_cast<std::uint32_t>(noiseSeconds * 101 + start)),
                                decoder);
        }
}

// `seconds` s of sparse speech at each rate (hundredths of a word a second): without noise when `decoder` is
// 0, else with decoder `decoder` − 1 over noise of 2–13 s across one of the windows' overlaps, both varied
// with the rate.
void sweepSparseSpeech(int seconds, const std::vector<int> &hundredthsPerSecond, std::size_t decoder) {
    const int overlaps = std::max(1, (seconds - kWindowSeconds + kHopSeconds - 1) / kHopSeconds);
    for (std::size_t r = 0; r < hundredthsPerSecond.size(); ++r) {
        const double rate = hundredthsPerSecond[r] / 100.0;
        const double period = 12.5 / rate;
        const auto seed = static_cast<std::uint32_t>(seconds * 1009 + hundredthsPerSecond[r]);
        SCOPED_TRACE(::testing::Message() << seconds << " s at " << rate << " words a second");
        if (decoder == 0) {
            expectEveryWordOnce(testing::canary::spokenWords(framesOf(seconds), 3, period, seed), kNoiseDecoders[0]);
            continue;
        }
        const NoiseDecoder &noisy = kNoiseDecoders[decoder - 1];
        const int noiseSeconds = 2 + static_cast<int>((r + decoder) % 12);
        const double middle = kHopSeconds * (1 + static_cast<int>((r + decoder) % overlaps)) + 1.5;
        const double start = std::clamp(middle - noiseSeconds / 2.0, 0.0, static_cast<double>(seconds - noiseSeconds));
        SCOPED_TRACE(::testing::Message()
                     << "noise of " << noiseSeconds << " s from " << start << " s, " << noisy.name);
        const FrameSpan noise{framesOf(start), framesOf(start + noiseSeconds)};
        expectEveryWordOnce(
            testing::canary::withNoise(testing::canary::spokenWords(framesOf(seconds), 3, period, seed, noise), noise,
                                       noisy.loops),
            noisy);
    }
}

std::vector<int> range(int first, int last, int step = 1) {
    std::vector<int> values;
    for (int value = first; value <= last; value += step)
        values.push_back(value);
    return values;
}

// A decoder that goes on inventing words over noise fills its input, and a half of a window over the words
// beside the noise then hears far less than the window said, even cut again: the stretch keeps what it said
// whole, with a warning, and the rest of the recording comes back once.
TEST(CanaryManagerTest, InventedWordsOverNoiseCostOnlyTheirStretch) {
    sweepPlacedNoise({15, 30, 120}, {3, 5, 13});
}

// Noise that ends in, lies in, starts in or covers the overlap of the windows at 36 and 48 s.
TEST(CanaryManagerTest, NoiseAcrossAnOverlapCostsOnlyItsStretch) {
    for (const int noiseSeconds : {2, 7, 13})
        sweepNoiseAcross90s(noiseSeconds, {49 - noiseSeconds, 47, 49, 50},
                            {std::begin(kNoiseDecoders), std::end(kNoiseDecoders)});
}

// Where two windows share fewer words than a join needs (0.4 words a second leaves one or two in their 3 s),
// each word still comes back once.
TEST(CanaryManagerTest, SparseSpeechComesBackOnceAtEveryJoin) {
    for (std::size_t decoder = 0; decoder <= std::size(kNoiseDecoders); ++decoder)
        sweepSparseSpeech(90, {40, 50, 65, 155, 210}, decoder);
}

// A half of a window says a word of its overlap with the next half and then words it invents over noise that
// starts there; the next half says that word and its own inventions: the word comes back once.
TEST(CanaryManagerTest, AWordBeforeInventedOnesAtAHalfsSeamComesBackOnce) {
    for (const auto &[seconds, noiseStart] : {std::pair{35, 7.5}, std::pair{90, 43.5}}) {
        SCOPED_TRACE(::testing::Message() << seconds << " s, noise of 12 s from " << noiseStart << " s");
        const FrameSpan noise{framesOf(noiseStart), framesOf(noiseStart + 12)};
        const auto seed = static_cast<std::uint32_t>(seconds * 1009 + 80);
        expectEveryWordOnce(testing::canary::withNoise(
                                testing::canary::spokenWords(framesOf(seconds), 3, 12.5 / 0.8, seed, noise), noise,
                                kNoiseDecoders[1].loops),
                            kNoiseDecoders[1]);
    }
}

// One test per length (and decoder), each well inside CTest's limit on a loaded machine.
using SecondsAndDecoder = std::tuple<int, std::size_t>;
class CanaryManagerSweep : public ::testing::TestWithParam<int> {};
class CanaryManagerSweepOfNoise : public ::testing::TestWithParam<SecondsAndDecoder> {};
class CanaryManagerSweepOfSparseSpeech : public ::testing::TestWithParam<SecondsAndDecoder> {};

std::string secondsName(const ::testing::TestParamInfo<int> &info) {
    return std::to_string(info.param) + "s";
}

std::string secondsAndDecoderName(const ::testing::TestParamInfo<SecondsAndDecoder> &info) {
    return std::to_string(std::get<0>(info.param)) + "s_decoder" + std::to_string(std::get<1>(info.param));
}

TEST_P(CanaryManagerSweep, InventedWordsOverNoiseCostOnlyTheirStretchAtEveryLength) {
    sweepPlacedNoise({GetParam()}, range(3, 13, 2));
}
INSTANTIATE_TEST_SUITE_P(Seconds, CanaryManagerSweep, ::testing::Range(10, 121), secondsName);

TEST_P(CanaryManagerSweepOfNoise, StartingAtEverySecondOf90sCostsOnlyItsStretch) {
    const auto [noiseSeconds, decoder] = GetParam();
    sweepNoiseAcross90s(noiseSeconds, range(0, 90 - noiseSeconds), {kNoiseDecoders[decoder]});
}
INSTANTIATE_TEST_SUITE_P(NoiseSeconds, CanaryManagerSweepOfNoise,
                         ::testing::Combine(::testing::Range(2, 14),
                                            ::testing::Range<std::size_t>(0, std::size(kNoiseDecoders))),
                         secondsAndDecoderName);

// Decoder 0: no noise; decoder d: kNoiseDecoders[d − 1] over noise.
TEST_P(CanaryManagerSweepOfSparseSpeech, ComesBackOnceFrom0_4To3_1WordsASecond) {
    const auto [seconds, decoder] = GetParam();
    sweepSparseSpeech(seconds, range(40, 310, 5), decoder);
}
INSTANTIATE_TEST_SUITE_P(Seconds, CanaryManagerSweepOfSparseSpeech,
                         ::testing::Combine(::testing::Values(35, 65, 90, 120),
                                            ::testing::Range<std::size_t>(0, std::size(kNoiseDecoders) + 1)),
                         secondsAndDecoderName);

} // namespace
} // namespace sonvale::canary_manager_sweep_test
