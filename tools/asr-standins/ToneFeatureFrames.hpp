#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace sonvale::platform::ml::writer {
class ModelWriter;
}

// The 560-wide feature front end the Paraformer and SenseVoice stand-ins share, and the word levels their
// networks read from it.
namespace sonvale::standins::asr {

// Samples per feature frame (60 ms: three 20 ms steps of the timestamp grid).
inline constexpr int kToneFeatureFrameSamples = 960;

// "waveform" Float32 [1, N] (samples × 32768, N from 960 on) → "features" Float32 [1, N ÷ 960, 560]: each
// word's band level in natural-log units above a floor on its slot (0 … 7), 0 elsewhere.
void writeToneFeaturePreprocessor(const std::filesystem::path &bundle);

// From `features` [1, T, 560] (T may be flexible): `sounding` [1, T, 8], ≈ 1 on the frames where each word
// sounds and ≈ 0 otherwise; with `onsets` also each word's rise over the frame before, which adds up to
// ≈ 1 over the frames where the word starts.
void addSoundingWords(platform::ml::writer::ModelWriter &model, const std::string &features,
                      const std::string &sounding, const std::string &onsets = "");

} // namespace sonvale::standins::asr
