#pragma once

#include "Sonvale/ModelNames.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace sonvale::standins {

// The small LS-EEND configuration of the stand-in: chunks of 10 output frames of 0.1 s (10 mel frames
// of 160 samples at 16 kHz each), 7 mel frames of context, a convolution delay of 2 frames, 23 mel
// bins, 2 speaker slots.
inline constexpr std::int64_t kLSEENDChunkFrames = 10;
inline constexpr std::int64_t kLSEENDMelBins = 23;
inline constexpr std::int64_t kLSEENDMelFrames = 105;
inline constexpr std::int64_t kLSEENDSlots = 2;

// The "config" metadata of the stand-in, in the model's snake_case spelling.
std::string lseendStandInConfig();

// A network with chosen weights under which each tone voice of ToneVoices is one speaker slot (low
// voice slot 0, high voice slot 1), heard through the front end's running normalization: per output
// frame, the loudest mel bin of each voice's band averaged over the frame's ten mel frames, squashed
// around a level that speech after silence clears and silence does not. Its output lags its input by the
// convolution delay: the first output frame of a chunk is the second-to-last frame of the one before,
// which the model carries in "cnn_window". Its state visibly advances: "enc_scale_new" is "enc_scale"
// plus 1; the other state outputs repeat their inputs.
void writeLSEENDStandIn(const std::filesystem::path &bundle);

// A random-weight network at a published model's scale (256 units, 4 heads, 4 encoder and 2 decoder
// layers of retention with key-value states, 4 speaker slots of the decoder state) with the same features
// and the metadata of a 1-s chunk. For speed measurements only. Returns the dense floating-point
// operations of one chunk (multiply-adds × 2).
double writeRealSizeLSEEND(const std::filesystem::path &bundle);

// An LS-EEND repository as the hub serves the variant: its bundle for the step size at its path.
// Returns the bundle's path.
std::filesystem::path writeLSEENDRepository(const std::filesystem::path &folder, ModelNames::LSEEND::Variant variant,
                                            ModelNames::LSEEND::StepSize stepSize, bool realSize = false);

} // namespace sonvale::standins
