/*
 * Holds a vocabulary of pure tones and derives from a script of words and silences its audio, its
 * expected tokens with start frames, and idealised encoder output. These functions walk the script
 * in order and advance by the same frame lengths, so their results line up. The aperiodic
 * functions rebuild one seeded script for a given duration, so audio and tokens match without
 * being passed between them.
 */
#include "asr-standins/ToneWords.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace sonvale::standins::asr {

// A word's position here is the slot the networks wire to, so a new order moves the words'
// channels.
const std::vector<ToneWord> &toneWords() {
    // Roughly a third of an octave or more apart: separate mel bins even at the top.
    static const std::vector<ToneWord> words{{"do", 101, 400.0},  {"re", 202, 650.0},   {"mi", 303, 1000.0},
                                             {"fa", 404, 1500.0}, {"sol", 505, 2200.0}, {"la", 606, 3100.0},
                                             {"si", 707, 4300.0}, {"ut", 808, 5800.0}};
    return words;
}

int slotOf(const std::string &word) {
    const auto &words = toneWords();
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i].word == word)
            return static_cast<int>(i);
    throw std::invalid_argument("no tone word \"" + word + "\"");
}

// U+2581 is SentencePiece's word-start mark, which detokenizing turns into a space.
std::vector<std::pair<int, std::string>> toneWordPieces() {
    std::vector<std::pair<int, std::string>> pieces;
    for (const auto &word : toneWords())
        pieces.emplace_back(word.token, "\u2581" + word.word);
    return pieces;
}

// Tokens and frames run in parallel, and silences only move the clock: do for 4 frames, silence
// for 2 and re for 3 give tokens 101 and 202 at frames 0 and 6, with a frame count of 9.
ExpectedTranscript expectedTranscript(const WordScript &script) {
    ExpectedTranscript expected;
    for (const auto &item : script) {
        if (!item.word.empty()) {
            expected.tokens.push_back(toneWords()[static_cast<std::size_t>(slotOf(item.word))].token);
            expected.frames.push_back(expected.frameCount);
        }
        expected.frameCount += item.frames;
    }
    return expected;
}

std::vector<float> renderToneWords(const WordScript &script, float amplitude) {
    const int fade = static_cast<int>(0.005 * kSampleRate);
    std::vector<float> samples;
    for (const auto &item : script) {
        const std::size_t length = static_cast<std::size_t>(std::max(0, item.frames)) * kSamplesPerFrame;
        if (item.word.empty()) {
            samples.resize(samples.size() + length, 0.0F);
            continue;
        }
        const double frequency = item.word == kNearTieWord
                                     ? kNearTieFrequencyHz
                                     : toneWords()[static_cast<std::size_t>(slotOf(item.word))].frequencyHz;
        for (std::size_t n = 0; n < length; ++n) {
            // A trapezoid: 0 at the first and last sample, 0.5 half-way through the fade, 1
            // between the ramps. A hard edge would click and spread energy into other words'
            // bands.
            const double edge =
                std::min<double>({1.0, static_cast<double>(n) / fade, static_cast<double>(length - 1 - n) / fade});
            samples.push_back(
                static_cast<float>(amplitude * edge * std::sin(2.0 * std::numbers::pi * frequency * n / kSampleRate)));
        }
    }
    return samples;
}

platform::ml::MLMultiArray toneWordEncoderFrames(const WordScript &script, int hidden, int frames) {
    const int count = std::max(frames, expectedTranscript(script).frameCount);
    platform::ml::MLMultiArray array({1, hidden, count}, platform::ml::MLMultiArrayDataType::float32);
    float *values = array.data<float>();
    int at = 0;
    for (const auto &item : script) {
        if (!item.word.empty()) {
            const int slot = slotOf(item.word);
            for (int t = at; t < at + item.frames; ++t)
                values[static_cast<std::size_t>(slot) * count + t] = 1.0F;
        }
        at += item.frames;
    }
    return array;
}

std::vector<float> renderPairedToneWordSpeech(double minutes) {
    // 64 frames: the first pair opens a 1.28 s stretch; the second follows four silent frames inside it,
    // its first word wholly within the stretch.
    const WordScript round{{"do", 4}, {"mi", 4}, {"", 4}, {"sol", 4}, {"la", 4}, {"", 44}};
    const auto frames = static_cast<int>(minutes * 60.0 / 0.08);
    WordScript script;
    for (int total = 0; total < frames; total += 64)
        script.insert(script.end(), round.begin(), round.end());
    auto samples = renderToneWords(script);
    // Whole rounds can overshoot, so the tail is cut: one minute is 750 frames, made from 12
    // rounds of 64 = 768.
    samples.resize(static_cast<std::size_t>(frames) * kSamplesPerFrame);
    return samples;
}

// Steps a linear congruential generator, relying on unsigned wraparound, and redraws until the
// choice differs from the previous one. The low bits of such a generator repeat quickly, hence the
// shift. When previous is a valid index, count must be at least 2 for the loop to end.
std::size_t nextAperiodicChoice(std::uint32_t &state, std::size_t previous, std::size_t count) {
    std::size_t choice;
    do {
        state = state * 1664525U + 1013904223U;
        choice = (state >> 16) % count;
    } while (choice == previous);
    return choice;
}

// Equal neighbours are avoided by moving on one word, slot 7 wrapping to 0, because the joint
// answers blank for a token equal to the previous one. Starting previous at words.size() leaves
// the first word free. Words last 3 to 5 frames and pauses 2 to 8, and the last may run past the
// requested time.
WordScript aperiodicToneWordScript(double minutes) {
    const auto frames = static_cast<int>(minutes * 60.0 / 0.08);
    const auto &words = toneWords();
    WordScript script;
    std::uint32_t state = 2024;
    std::size_t previous = words.size();
    for (int total = 0; total < frames;) {
        state = state * 1664525U + 1013904223U;
        std::size_t word = (state >> 16) % words.size();
        if (word == previous)
            word = (word + 1) % words.size();
        previous = word;
        const int length = 3 + static_cast<int>((state >> 8) % 3);
        const int pause = 2 + static_cast<int>((state >> 4) % 7);
        script.push_back({words[word].word, length});
        script.push_back({"", pause});
        total += length + pause;
    }
    return script;
}

// A word counts if it starts before the cut that renderAperiodicToneWordSpeech makes, even when
// its end is lost: at one minute, a start at frame 749 is in and one at 750 is out.
std::vector<int> aperiodicToneWordTokens(double minutes) {
    const auto frames = static_cast<int>(minutes * 60.0 / 0.08);
    const ExpectedTranscript expected = expectedTranscript(aperiodicToneWordScript(minutes));
    std::vector<int> tokens;
    for (std::size_t k = 0; k < expected.tokens.size() && expected.frames[k] < frames; ++k)
        tokens.push_back(expected.tokens[k]);
    return tokens;
}

std::vector<float> renderAperiodicToneWordSpeech(double minutes) {
    auto samples = renderToneWords(aperiodicToneWordScript(minutes));
    samples.resize(static_cast<std::size_t>(minutes * 60.0 / 0.08) * kSamplesPerFrame);
    return samples;
}

} // namespace sonvale::standins::asr
