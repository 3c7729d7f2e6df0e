#pragma once

#include <vector>

namespace sonvale::standins {

// Two synthetic talkers that the stand-in diarizer models keep apart: each is a pair of gliding tones
// inside its own frequency band, so its energy never stops while it talks but keeps moving between
// the filters of its band.
enum class ToneVoice { low, high };

struct VoiceTurn {
    ToneVoice voice;
    double startSeconds;
    double endSeconds;
};

inline constexpr double kStandInSampleRate = 16000.0;

// `seconds` of mono audio at `sampleRate` holding the turns (overlapping turns add up) and exact
// silence everywhere else. Each turn fades in and out over a few milliseconds so that its edges do not
// click into the other band.
std::vector<float> renderVoiceTurns(const std::vector<VoiceTurn> &turns, double seconds,
                                    double sampleRate = kStandInSampleRate, float amplitude = 0.15F);

// `minutes` of twenty-second rounds for benchmarks: the low voice from 0.5 s to 8.5 s, the high voice for
// 8 s from `highVoiceStart` (before 8.5 s the two overlap), then silence to the end of the round.
std::vector<float> renderConversationRounds(double minutes, double highVoiceStart);

// The bands (Hz) that hold each voice's tones, with some room for the detectors' skirts.
struct Band {
    double lowHz;
    double highHz;
};
Band bandOf(ToneVoice voice);

} // namespace sonvale::standins
