#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Stand-ins with the SenseVoice recognizer's file names, features, shapes and types: the shared
// tone-feature front end, and a CTC encoder ("speech" enumerated over 128 … 1800 frames) whose frames score
// the token of the word sounding in them (the blank in silence), after four query frames: the language tag
// chosen by "language" (0 "zh", 1 "en", 2 "yue", 3 "ja", 4 "ko", 5 "nospeech"), "NEUTRAL", "Speech" and
// the text-normalisation tag chosen by "textnorm" (14 "withitn", 15 "woitn"). The words' pieces are the
// same Chinese characters as the Paraformer stand-ins' ("si" is "语", "ut" "音"). The fp16, int8 and fp32
// encoders are the same network under their own names.
namespace sonvale::standins::asr {

// With `realSize`, the production-size 50-layer encoder (random weights) and 25,055 logits per frame are
// added (a hundredth of their squashed output).
void writeSenseVoiceRepository(const std::filesystem::path &folder, bool realSize = false);
// Floating-point operations of one encoder prediction over a bucket (multiply-adds count two).
double senseVoiceEncoderFlops(std::int64_t bucket, bool realSize);

std::string senseVoiceStandInText(const std::vector<std::string> &words);

} // namespace sonvale::standins::asr
