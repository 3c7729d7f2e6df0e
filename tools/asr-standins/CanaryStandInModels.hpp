#pragma once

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

// The five models of every precision and "vocab.json" in `folder`; with `packagedFp16` the fp16 encoder
// and decoder as source packages (".mlpackage") in place of compiled folders.
void writeCanaryRepository(const std::filesystem::path &folder, bool packagedFp16 = false);

// The text the stand-ins make of tone words said in order.
std::string canaryStandInText(const std::vector<std::string> &words);

} // namespace sonvale::standins::asr
