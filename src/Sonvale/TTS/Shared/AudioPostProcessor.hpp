#pragma once

#include <span>

namespace sonvale::AudioPostProcessor {

// Simple clean-up filters for synthesized speech. Each works in place on one channel of samples, in
// 32-bit float arithmetic, in one pass, and keeps no state between calls.
//
// A sample rate or a frequency that is not a positive finite number is refused with
// TTSError::processingFailed naming it, before any sample changes. A shelf at or above half the sample
// rate has no band left to shape and is skipped: a digital shelf there is unstable and would turn the
// audio into NaN or growing noise. The one-pole filters are stable at every frequency and always run.

// The 80 Hz rumble filter, then, when `deEssAmount` is below 0 dB, the de-esser at 6 kHz with that gain,
// then, when `smoothing`, the 10 kHz smoothing filter. A gain of 0 dB or more (or NaN) skips de-essing;
// a cut deeper than the shelf takes (below -60 dB, minus infinity included) is refused.
void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing);

// First-order high-pass at `cutoffHz`. The first sample is kept; fewer than 2 samples are left alone.
void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz);

// Second-order high shelf at `cutoffHz` with a gain of `reductionDb` (negative to cut sibilants), quality
// 0.707, run from rest over every sample. Fewer than 3 samples are left alone, and so are the samples
// when `cutoffHz` is at or above half the rate. A shelf below the rate over 500 (where float coefficients
// drift from the exact filter and, lower still, make it unstable) and a gain outside -60..60 dB are refused.
void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb);

// One-pole low-pass at `cutoffHz`, starting from the first sample, which is kept. Fewer than 2 samples
// are left alone.
void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz);

} // namespace sonvale::AudioPostProcessor
