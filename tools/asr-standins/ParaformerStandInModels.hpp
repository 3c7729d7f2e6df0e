#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Stand-ins with the Paraformer recognizer's file names, features, shapes and types, whose chosen weights
// make them follow the tone words:
// - the preprocessor is the shared tone-feature front end (60 ms frames);
// - the encoder ("speech" enumerated over 128, 256 and 512 frames) puts each word's level on channels 0 … 7
//   of "enc_out" and its rise on channels 8 … 15;
// - the alphas model sums the rises, so each word weighs 1 and fires once where it starts;
// - the decoder scores, for each fired embedding, the token of the word sounding in it (the blank for an
//   empty slot).
// The words' pieces are Chinese characters; "si" is "语@@" and "ut" "音", so they join into "语音".
// The int8 encoder and decoder are the same networks under their own names.
namespace sonvale::platform::ml::writer {
class ModelWriter;
}

namespace sonvale::standins::asr {

// The production-size speech encoder Paraformer and SenseVoice share (random weights): `speech`
// [1, T, 560] through 50 layers of width 512; returns its share [1, T, 512] (tanh × 0.01) with the first
// `spared` channels zero.
std::string addRealSizeSpeechEncoder(platform::ml::writer::ModelWriter &model, const std::string &speech,
                                     std::int64_t spared);

// With `realSize`, random-weight networks of the production sizes are added (a hundredth of their squashed
// output, off the stand-in's channels): a 50-layer encoder and a 16-layer decoder of width 512 (4 heads,
// feed-forward 2048) with cross-attention over the 512 encoder rows, and 8404 logits per slot.
void writeParaformerRepository(const std::filesystem::path &folder, bool realSize = false);

// Floating-point operations of one prediction (multiply-adds count two) for an encoder bucket.
struct ParaformerFlops {
    double encoder;
    double decoder;
};
ParaformerFlops paraformerFlops(std::int64_t bucket, bool realSize);

// The characters the stand-ins make of tone words said in order, as decoded text ("@@" kept).
std::string paraformerStandInText(const std::vector<std::string> &words);
// The piece of a tone word.
std::string paraformerPiece(const std::string &word);

} // namespace sonvale::standins::asr
