#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sonvale::testing {

// Sentences spoken by espeak-ng, one after another with silence around each, as 16 kHz mono samples.
struct SpokenClip {
    static constexpr double kSampleRate = 16000;

    std::vector<float> samples;
    // Where each sentence's synthesized audio lies, in seconds.
    struct Span {
        double start = 0;
        double end = 0;
    };
    std::vector<Span> sentences;

    double seconds() const { return samples.size() / kSampleRate; }
};

// Synthesizes each sentence with espeak-ng (run without a shell) and joins them with `gapSeconds` of
// silence before, between and after. Fails the current test when espeak-ng cannot be run (it is looked up on PATH).
SpokenClip speakSentences(const std::vector<std::string> &sentences, double gapSeconds = 1.0);

// A JSGF grammar that accepts exactly the given sentences (lowercase words, no punctuation).
std::string sentenceGrammar(const std::vector<std::string> &sentences);

} // namespace sonvale::testing
