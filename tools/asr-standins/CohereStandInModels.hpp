#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Encoder-decoder stand-ins with the Cohere recognizer's file names, features, shapes and types, whose
// chosen weights make them follow the tone words:
// - the encoder picks, at the middle mel frame of each of its 438 frames, the tone word whose mel row
//   stands highest (and clearly above its mean), and marks the frame where each word starts on that
//   word's channel of "hidden_states" [1, 438, hidden];
// - the decoder writes the token it is fed into row `position_id` of "k_cache_0" (head 0, channel 0),
//   counts the words it has said from the rows past the prompt that the self mask lets it see, and
//   scores the next word onset among the frames the cross mask leaves open; with none left it says the
//   end token. Words come out in time order only if caches and masks travel intact between steps.
// The vocabulary has "▁" pieces for the tone words, "<|…|>" controls, and the byte pieces C3 and A9 in
// place of "si" and "ut", so "si" followed by "ut" reads "é".
namespace sonvale::standins::asr {

struct CohereStandInShape {
    int encoderHidden; // channels of "hidden_states"
    int logits;        // scores per decoder step
    bool realSize;     // adds layers of the production sizes with random weights
};
inline constexpr CohereStandInShape kCohereStandIn{16, 1024, false};
// 48 encoder layers of 1280 and 8 decoder layers of 1024 (8 heads of 128 over 108 cache slots, cross-
// attention over the encoder frames), 16,384 logits; a hundredth of their squashed random output is
// added to the stand-ins' (off the onset channels and the token row of the first key cache), so the
// tokens still follow the tone words.
inline constexpr CohereStandInShape kCohereRealSize{1280, 16384, true};

// "cohere_encoder.mlmodelc", "cohere_decoder_cache_external.mlmodelc" (Float32 caches, a growing self
// mask), "cohere_decoder_cache_external_v2.mlmodelc" (Float16 caches, the fixed 108-slot mask) and
// "vocab.json" in `folder`.
void writeCohereRepository(const std::filesystem::path &folder, const CohereStandInShape &shape = kCohereStandIn);

// The text the stand-ins make of tone words said in order (as the recognizer's text conversion reads
// their pieces).
std::string cohereStandInText(const std::vector<std::string> &words);

// Floating-point operations of one prediction of each model (multiply-adds count two), for speed figures.
double cohereEncoderFlops(const CohereStandInShape &shape);
double cohereDecoderFlops(const CohereStandInShape &shape);

} // namespace sonvale::standins::asr
