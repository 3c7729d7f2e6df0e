#pragma once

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
namespace sonvale::standins::asr {

void writeParaformerRepository(const std::filesystem::path &folder);

// The characters the stand-ins make of tone words said in order, as decoded text ("@@" kept).
std::string paraformerStandInText(const std::vector<std::string> &words);
// The piece of a tone word.
std::string paraformerPiece(const std::string &word);

} // namespace sonvale::standins::asr
