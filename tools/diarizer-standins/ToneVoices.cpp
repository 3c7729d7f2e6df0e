/*
 * Synthesizes the two voices as pairs of frequency-modulated sines and mixes their turns into one
 * buffer. Rendering and bandOf() both start from glideOf() and kSecondPartial, so a changed glide
 * moves the reported band with the sound.
 */
#include "diarizer-standins/ToneVoices.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace sonvale::standins {
namespace {

struct Glide {
    double centreHz;
    double depthHz;
    double rateHz;
};

// The fundamental of each voice; a second partial sits a major third above it.
Glide glideOf(ToneVoice voice) {
    return voice == ToneVoice::low ? Glide{260.0, 50.0, 1.3} : Glide{1150.0, 120.0, 0.9};
}

constexpr double kSecondPartial = 1.25;
constexpr double kFadeSeconds = 0.005;

// Phase of a tone whose frequency glides sinusoidally, taken from absolute time so that a voice keeps
// its phase from one turn to the next.
double glidingPhase(const Glide &glide, double ratio, double seconds) {
    const double twoPi = 2.0 * std::numbers::pi;
    // This is the integral of centre + depth * sin(2 pi rate t), hence the minus cosine and the
    // division by 2 pi rate. Multiplying a momentary frequency by t instead would give the wrong
    // pitch.
    return twoPi * ratio *
           (glide.centreHz * seconds -
            glide.depthHz / (twoPi * glide.rateHz) * std::cos(twoPi * glide.rateHz * seconds));
}

// The gain follows the distance to the nearer end, so a turn shorter than 10 ms never reaches full
// level: one of 6 ms peaks at 3 / 5 = 0.6.
double fade(double seconds, const VoiceTurn &turn) {
    const double edge = std::min(seconds - turn.startSeconds, turn.endSeconds - seconds);
    return std::clamp(edge / kFadeSeconds, 0.0, 1.0);
}

} // namespace

Band bandOf(ToneVoice voice) {
    const Glide glide = glideOf(voice);
    // The low voice gives 260 - 50 - 40 = 170 Hz up to 310 * 1.25 + 40 = 427.5 Hz, the high one
    // 970 to 1647.5 Hz, so the bands stay apart.
    const double lowest = glide.centreHz - glide.depthHz;
    const double highest = (glide.centreHz + glide.depthHz) * kSecondPartial;
    const double margin = voice == ToneVoice::low ? 40.0 : 60.0;
    return {lowest - margin, highest + margin};
}

std::vector<float> renderVoiceTurns(const std::vector<VoiceTurn> &turns, double seconds, double sampleRate,
                                    float amplitude) {
    const auto total = static_cast<std::size_t>(std::llround(std::max(seconds, 0.0) * sampleRate));
    std::vector<float> samples(total, 0.0F);
    for (const VoiceTurn &turn : turns) {
        const Glide glide = glideOf(turn.voice);
        // A negative start is clamped before the cast, which would wrap it to a huge index. The
        // fade still counts from the real start, so such a turn can begin at full level.
        const auto first = static_cast<std::size_t>(std::llround(std::max(turn.startSeconds, 0.0) * sampleRate));
        const auto last = std::min(total, static_cast<std::size_t>(std::llround(turn.endSeconds * sampleRate)));
        for (std::size_t n = first; n < last; ++n) {
            const double t = static_cast<double>(n) / sampleRate;
            const double tone =
                std::sin(glidingPhase(glide, 1.0, t)) + std::sin(glidingPhase(glide, kSecondPartial, t));
            // One turn peaks below 2 * amplitude, so two overlapping ones stay under 0.6 at the
            // default 0.15.
            samples[n] += static_cast<float>(amplitude * fade(t, turn) * tone);
        }
    }
    return samples;
}

std::vector<float> renderConversationRounds(double minutes, double highVoiceStart) {
    std::vector<VoiceTurn> turns;
    // Only whole rounds are filled: half a minute gets one round and ends in 10 s of silence.
    for (double round = 0; round + 20.0 <= minutes * 60.0; round += 20.0) {
        turns.push_back({ToneVoice::low, round + 0.5, round + 8.5});
        // A start above 12 s carries this turn past the end of its 20 s round.
        turns.push_back({ToneVoice::high, round + highVoiceStart, round + highVoiceStart + 8.0});
    }
    return renderVoiceTurns(turns, minutes * 60.0);
}

} // namespace sonvale::standins
