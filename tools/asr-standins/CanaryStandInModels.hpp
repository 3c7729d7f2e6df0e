#pragma once

#include "Sonvale/CanaryPrecision.hpp"

#include <filesystem>
#include <string>
#include <vector>

// Stand-ins with the Canary recognizer's file names, features, shapes and types, whose chosen weights
// make them follow the tone words:
// - "Preprocessor" measures each word's band per 160-sample hop (a 1280-sample Hann detector), the
//   levels on rows 0 … 7 of "processed" [1, 128, 1501];
// - the encoder samples one hop per 1280-sample frame and marks where each word starts on that word's
//   channel of "encoder" [1, 1024, 188] (hidden by frame), with "encoder_length" from the features' length;
// - the decoder counts the ids past the ten-id prompt that "decoder_mask" shows (and "input_ids" holds),
//   finds the next word onset among the frames "encoder_mask" leaves open, and writes that word (or, with
//   none left, the end flag) into every position of "decoder" [1, 128, 1024];
// - the projection scores the word's token, else the end token (3).
// The int8 and int4 encoders and decoders hold the same weights as the fp16 ones, stored quantized with
// exactly representable values, so every precision says the same words.
namespace sonvale::standins::asr {

inline constexpr int kCanaryDecoderLength = 128;

struct CanaryStandInOptions {
    // Encoders and decoders of these precisions.
    std::vector<CanaryPrecision> precisions{allCanaryPrecisions.begin(), allCanaryPrecisions.end()};
    // The fp16 encoder and decoder as source packages (".mlpackage") in place of compiled folders.
    bool packagedFp16 = false;
    // Adds random-weight networks of a one-billion-parameter recognizer: a 32-layer 1024-wide encoder
    // (feed-forward 4096 on both sides of 8-head self-attention) over the 188 frames, an 8-layer 1024-wide
    // decoder (masked self-attention over the 128 positions, cross-attention over the encoder frames,
    // feed-forward 4096) from a 16,384-token embedding, and a 16,384-logit projection. A hundredth of their
    // squashed output is added to the stand-ins' (off the channels the stand-ins use), so the tokens still
    // follow the tone words. The random weights stay Float32 in every precision.
    bool realSize = false;
};

// The models and "vocab.json" in `folder`.
void writeCanaryRepository(const std::filesystem::path &folder, const CanaryStandInOptions &options = {});

// Floating-point operations of one prediction (multiply-adds count two), for speed figures.
struct CanaryFlops {
    double preprocessor;
    double encoder;
    double decoder;
    double projection;
};
CanaryFlops canaryFlops(bool realSize);

// The text the stand-ins make of tone words said in order.
std::string canaryStandInText(const std::vector<std::string> &words);

} // namespace sonvale::standins::asr
