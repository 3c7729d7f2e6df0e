#pragma once

#include "asr-standins/TdtStandInModels.hpp"

#include <filesystem>
#include <string>

// The front of a Parakeet transducer model set under which the tone words come out as their tokens:
// a preprocessor that measures each word's band per encoder frame (1280 samples) with fixed band-pass
// detectors, and an encoder that puts each band's level, capped at 1, on its word's slot channel of
// the encoder frame. Together with the TDT decoder and joint stand-ins and the vocabulary they make a
// set that the model-set loader reads.
namespace sonvale::standins::asr {

// Samples of one model window and its encoder frames (the last frame padded with zeros).
inline constexpr int kParakeetWindowSamples = 240000;
inline constexpr int kParakeetWindowFrames = 188;

// "audio_signal" Float32 [1, 240000], "audio_length" Int32 [1] → "mel" Float32 [1, 16, 188] (each word
// slot's level above a floor, 0 in silence and on frames past the length) and "mel_length" Int32 [1]
// (audio_length ÷ 1280, rounded up).
void writeParakeetPreprocessorModel(const std::filesystem::path &bundle);

// "mel" Float32 [1, 16, 188], "mel_length" Int32 [1] → "encoder" Float32 [1, H, 188] whose slot
// channels hold min(level ÷ 4, 1) on frames below "mel_length", 0 elsewhere, and "encoder_length"
// Int32 [1] = "mel_length".
void writeParakeetEncoderModel(const std::filesystem::path &bundle, int encoderHidden);

// The fused form: "audio_signal", "audio_length" → "encoder" [1, H, 188], "encoder_length".
void writeFusedParakeetPreprocessorModel(const std::filesystem::path &bundle, int encoderHidden);

// A JSON array of the pieces of tokens 0 … blankId − 1: "▁" + word on the tone words' ids, "<id>"
// elsewhere.
std::string parakeetVocabularyJson(int blankId);

// Every file of a set into `folder`, under the names the model set loads: the preprocessor (fused
// when `encoderFile` is empty), encoder, decoder, joint and vocabulary.
struct ParakeetStandInFiles {
    std::string preprocessor = "Preprocessor.mlmodelc";
    std::string encoder = "Encoder.mlmodelc"; // empty for the fused set
    std::string decoder = "Decoder.mlmodelc";
    std::string joint = "JointDecisionv3.mlmodelc";
    std::string vocabulary = "parakeet_vocab.json";
};
void writeParakeetStandInSet(const std::filesystem::path &folder, const TdtModelShape &shape,
                             const ParakeetStandInFiles &files);

// The same set at the production sizes with random weights, for speed measurements: a preprocessor
// that also computes a 128-bin log spectrogram of 1504 frames (a 400-sample window every 160 samples)
// and hands the band levels on as "bands", a 24-layer 1024-wide FastConformer encoder whose faint
// output is added to the stand-in's, and the real-size decoder and joint. Returns the encoder's
// floating-point operations per window.
double writeRealSizeParakeetSet(const std::filesystem::path &folder, const ParakeetStandInFiles &files);

} // namespace sonvale::standins::asr
