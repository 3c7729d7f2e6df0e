#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// CTC front end and encoder stand-ins under which the tone words come out as their pieces: the front
// end measures each word's band energy per encoder frame with fixed band-pass detectors, and the
// encoder's CTC head puts each band's level on its word's class, blank when no band is loud enough.
namespace sonvale::standins::asr {

// Classes of the CTC head: tokens 0 … 1023 and the blank, last.
inline constexpr int kCtcBlankId = 1024;
inline constexpr int kCtcClasses = kCtcBlankId + 1;
// Frames of one stand-in input: 64 encoder frames of 1280 samples (5.12 s).
inline constexpr int kCtcStandInFrames = 64;
inline constexpr int kCtcStandInSamples = kCtcStandInFrames * 1280;

// "audio_signal" Float32 [1, 81920], "audio_length" Int32 [1] → "melspectrogram" Float32 [1, 16, 64]
// (each word slot's level in natural-log units above a floor, 0 in silence), "mel_length" Int32 [1]
// (audio_length ÷ 1280).
void writeCtcMelSpectrogramModel(const std::filesystem::path &bundle);

// "melspectrogram" Float32 [1, 16, 64], "mel_length" Int32 [1] → "ctc_head_raw_output" Float32
// [1, 64, 1025] logits: the word slot's level minus 4 on its word's class, a fixed 2 on the blank,
// -100 elsewhere.
void writeCtcEncoderModel(const std::filesystem::path &bundle);

// The same networks under the keyword spotter's interface, over one 15 s window:
// "audio" Float32 [1, 240000], "audio_length" Int32 [1] → "melspectrogram_features" Float32 [1, 16, 188]
// (the last frame half covered by audio), "mel_length" Int32 [1].
inline constexpr int kCtcSpotterSamples = 240000;
inline constexpr int kCtcSpotterFrames = 188;
// `inputGain` scales the audio first, so that softly spoken words are heard as loud ones.
void writeCtcSpotterMelSpectrogramModel(const std::filesystem::path &bundle, float inputGain = 1.0F);
// "melspectrogram_features" Float32 [1, 16, 188], "mel_length" Int32 [1], "input_1" Float16 [1, 1, 1, 1]
// → "ctc_head_raw_output" Float32 [1, 188, 1025]: 4 × the word slot's level − 16 on its word's class (a
// sounding word about 14, a silent one −16), 2 on the blank, −100 elsewhere.
void writeCtcSpotterEncoderModel(const std::filesystem::path &bundle);

// "vocab.json": every class id below the blank as a string key, the tone words' pieces on their ids
// and "<id>" placeholders elsewhere.
std::string ctcVocabularyJson();
// A small "tokenizer.json" whose merges spell the tone words: "▁" + the word's letters merged left to
// right, each word piece on its token id.
std::string ctcTokenizerJson();
// A "tokenizer.json" under which each given piece ("▁" + letters, or letters) is one token, the given
// id: merges spell it letter by letter. It lets a vocabulary term or a misrecognition sound like a tone
// word to the CTC stand-ins.
std::string ctcTermTokenizerJson(const std::vector<std::pair<std::string, int>> &pieces);

} // namespace sonvale::standins::asr

namespace sonvale::standins::asr {

// The FastConformer encoders of the two published CTC variants.
struct CtcEncoderShape {
    int layers;
    int width;
    int heads;
};
inline constexpr CtcEncoderShape kCtc110mEncoder{17, 512, 8};
inline constexpr CtcEncoderShape kCtc06bEncoder{24, 1024, 8};
inline constexpr int kCtcMelBins = 80;

// A random-weight encoder of the variant's size, for speed measurements only: "melspectrogram"
// Float32 [1, 80, melFrames] → "ctc_head_raw_output" Float32 [1, melFrames / 8, 1025] through 8×
// convolutional subsampling, the FastConformer layers and a linear head (squashed to 0 … 1).
// Returns its floating-point operations per prediction.
double writeRealSizeCtcEncoderModel(const std::filesystem::path &bundle, const CtcEncoderShape &shape, int melFrames);

// The keyword spotter's pair at a variant's real size, for speed measurements only. The front end:
// "audio" Float32 [1, 240000], "audio_length" Int32 [1] → "melspectrogram_features" Float32
// [1, 80, 1504] (a 512-sample Hann-windowed DFT every 160 samples, power, 80 mel-like bands, log) and
// "mel_length" Int32 [1]; the encoder: "melspectrogram_features" → "ctc_head_raw_output" Float32
// [1, 188, 1025] as above. Returns the floating-point operations of one prediction of each.
inline constexpr int kCtcSpotterMelFrames = 1504;
struct CtcSpotterFlops {
    double melSpectrogram;
    double encoder;
};
CtcSpotterFlops writeRealSizeCtcSpotterModels(const std::filesystem::path &melBundle,
                                              const std::filesystem::path &encoderBundle, const CtcEncoderShape &shape);

} // namespace sonvale::standins::asr
