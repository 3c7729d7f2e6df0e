#pragma once

#include "CanaryDoubles.hpp"
#include "support/LogCapture.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Recordings for the doubles' wordsFromAudio, and the check of what Canary heard in them.
namespace sonvale::testing::canary {

// Seconds of one 1280-sample frame.
inline constexpr double kFrameSeconds = 0.08;

// Frames [first, end) of a recording.
struct FrameSpan {
    int first = 0, end = 0;
};

// Words said one after the other, each held for `wordFrames` frames, no word said twice: a word that comes
// back twice in a transcript was joined twice.
struct SpokenRecording {
    std::vector<float> audio;
    std::vector<std::pair<int, int>> words; // first frame, token
    int wordFrames = 1;
    FrameSpan noise; // where the decoder may invent words or loop

    std::string text() const;
};

// `frames` frames, word k from frame ⌊k · period⌋ (a rate of 12.5 / `period` words a second), none within
// `quiet`; the words are numbered tokens in an order that `seed` chooses.
SpokenRecording spokenWords(int frames, int wordFrames, double period, std::uint32_t seed, FrameSpan quiet = {});

// The same recording with noise over `span` (as far as the recording goes): frames on which the decoder loops (`loop`), or else frames over
// which an inventing decoder invents words.
SpokenRecording withNoise(SpokenRecording recording, FrameSpan span, bool loop);

// The CanaryManager warnings a capture holds, and the stretch in seconds that one names.
std::vector<std::string> canaryWarnings(const LogCapture &log);
std::pair<double, double> warnedStretch(const std::string &warning);

// What is wrong with a transcript of `recording` (empty when nothing is): a word heard twice, a word heard
// out of order or never said, a word lost outside every warned stretch, a warning whose stretch holds no
// noise, or more than one warning. Words other than the numbered ones (invented words, loops) are not
// compared.
std::vector<std::string> transcriptFaults(const SpokenRecording &recording, const std::string &text,
                                          const std::vector<std::string> &warnings);

} // namespace sonvale::testing::canary
