#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

// The fixed numbers of the StyleTTS2 engine: audio rate, token-axis buckets, the phoneme chunk limit, the
// reference mel, the diffusion schedule, the style blend defaults and the output trim.
namespace sonvale::StyleTTS2Constants {

// Rate of the returned speech; reference recordings are converted to it before their mel is taken.
inline constexpr int sampleRate = 24000;
inline constexpr int hopSamples = 300;
// Samples cut from the end of every synthesized waveform.
inline constexpr int tailTrimSamples = 50;
// Token length of the default BERT stage: sequences of at most this many ids are filled up to it.
inline constexpr int defaultBertTokens = 57;
// Token lengths of the bucket stages for longer sequences, ascending.
inline constexpr std::array<int, 3> bucketTokenSizes{64, 128, 256};
// With the pad id that encoding puts in front, a chunk of this many characters fits the largest bucket.
inline constexpr int maxPhonemeChunkChars = *std::max_element(bucketTokenSizes.begin(), bucketTokenSizes.end()) - 1;

// The reference mel: its filter bank is laid out for 16 kHz although the audio it analyses is at 24 kHz,
// as the reference encoder was trained.
inline constexpr int melFilterSampleRate = 16000;
inline constexpr int melNFFT = 2048;
inline constexpr int melWinLength = 1200;
inline constexpr int melHopLength = 300;
inline constexpr int melNMels = 80;
inline constexpr float melLogEpsilon = 0.00001F;
inline constexpr float melLogMean = -4.0F;
inline constexpr float melLogStd = 4.0F;

inline constexpr int styleDim = 256;
// Values below the split are the acoustic half of a style vector, the rest the prosodic half.
inline constexpr int refSplit = 128;

inline constexpr int diffusionSteps = 5;
inline constexpr double sigmaMin = 0.0001;
inline constexpr double sigmaMax = 3.0;
inline constexpr double rhoSchedule = 9.0;

// Weights of the predicted acoustic and prosodic styles against the reference ones.
inline constexpr float defaultAlpha = 0.3F;
inline constexpr float defaultBeta = 0.7F;

// The aligned text and duration features move one frame later before the vocoder stages.
inline constexpr bool applyHifiganAsrShift = true;

} // namespace sonvale::StyleTTS2Constants
