#pragma once

#include <filesystem>
#include <string>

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

// "vocab.json": every class id below the blank as a string key, the tone words' pieces on their ids
// and "<id>" placeholders elsewhere.
std::string ctcVocabularyJson();
// A small "tokenizer.json" whose merges spell the tone words: "▁" + the word's letters merged left to
// right, each word piece on its token id.
std::string ctcTokenizerJson();

} // namespace sonvale::standins::asr
