#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace sonvale::standins {

// The offline Sortformer model's features: "mel" [1, 128, 3072] and "mel_length" [1] (int32) in,
// "speaker_preds" [1, 384, 4] out, frame-major.
inline constexpr std::int64_t kSortformerMelBins = 128;
inline constexpr std::int64_t kSortformerWindowMelFrames = 3072;
inline constexpr std::int64_t kSortformerWindowFrames = 384;
inline constexpr std::int64_t kSortformerSlots = 4;

// Per tone voice (low, then high) and mel bin of a `bins`-band filterbank over 0 to 8 kHz (512-point FFT
// at 16 kHz): 0 for the bins whose filter peaks inside the voice's band, `outside` elsewhere; 2 × bins values. Added to a mel frame before its maximum is taken, it keeps the
// loudest bin of each band.
std::vector<float> toneBandMasks(float outside, std::int64_t bins = kSortformerMelBins);

// A network with chosen weights under which each tone voice of ToneVoices is one speaker: per output
// frame the loudest mel bin of each voice's band, squashed around a level between silence and speech;
// mel frames from "mel_length" on count as silence. The band heard first in the window takes slot 0 and the other one
// slot 1, so a window that opens with the other voice swaps the slots; slots 2 and 3 stay silent.
void writeOfflineSortformerStandIn(const std::filesystem::path &bundle);

// A random-weight network of the published model's size (about 120 M parameters): a convolutional
// 8× subsampling front end, 18 FastConformer layers of width 512, 18 transformer layers of width 192
// and a sigmoid head, with the same features. For speed measurements only. Returns the dense
// floating-point operations of one window (multiply-adds × 2).
double writeRealSizeOfflineSortformer(const std::filesystem::path &bundle);

// The Sortformer repository as a hub serves it, with the offline bundle (fp16 build) at its path.
// Returns the bundle's path.
std::filesystem::path writeOfflineSortformerRepository(const std::filesystem::path &folder, bool realSize = false);

} // namespace sonvale::standins
