#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// The fixed numbers of the Supertonic-3 model family and the languages it speaks.
namespace sonvale::Supertonic3Constants {

inline constexpr int sampleRate = 44100;
inline constexpr int baseChunkSize = 512;
inline constexpr int chunkCompressFactor = 6;
inline constexpr int latentDim = 24;
inline constexpr int ttlStyleTokens = 50;
inline constexpr int ttlStyleDim = 256;
inline constexpr int dpStyleTokens = 8;
inline constexpr int dpStyleDim = 16;
inline constexpr int textEmbDim = 256;
// Length of the models' text inputs, in Unicode scalars.
inline constexpr int textTFixed = 128;
inline constexpr int defaultTotalSteps = 8;
inline constexpr float defaultSpeed = 1.05F;
inline constexpr float defaultSilenceDuration = 0.05F;
// Chunk limits in user-perceived characters.
inline constexpr int maxChunkLengthLatin = 70;
inline constexpr int maxChunkLengthCJK = 57;
// The longest audio one chunk may ask for, in seconds: a bound on the latent a predicted duration sizes.
inline constexpr double maxChunkSeconds = 600.0;
// The most values one chunk's latent may hold (ten minutes at the default sizes need 1.24 million).
inline constexpr std::int64_t maxLatentValues = std::int64_t{1} << 24;

// The 32 language codes, in the order error messages list them.
const std::vector<std::string> &availableLanguages();
// The languages that take the shorter chunk limit.
const std::set<std::string> &cjkLanguages();
// Exact, case-sensitive membership.
bool isAvailable(const std::string &language);

} // namespace sonvale::Supertonic3Constants
