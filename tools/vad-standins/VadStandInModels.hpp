#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace sonvale::platform::ml::writer {
class ModelWriter;
}

namespace sonvale::standins {

// Small networks with chosen weights and the voice activity models' feature names, types and shapes,
// under which loud blocks and frames read as speech and quiet ones as silence.

// Block RMS below which the detectors hear silence: −40 dBFS.
inline constexpr float kVadRmsFloor = 0.01F;

// Silero-shaped: "audio_input" [1, 4160], "hidden_state" and "cell_state" [1, 128] → "vad_output"
// [1, 1] = sigmoid(4 · ln(RMS of the block's 4,096 samples / floor)), "new_hidden_state" = half the
// hidden state plus that log level, "new_cell_state" = the cell state plus one (a block counter).
void writeSileroStandIn(const std::filesystem::path &bundle);

// FSMN feature model: "waveform" [1, n] (int16 scale) → "features" [1, n / 160, 400], each 10 ms
// frame's ln(mean square + 1) repeated 400 times; written compiled, or made for writing another way
// (as a source package).
void writeFsmnPreprocessorStandIn(const std::filesystem::path &bundle);
platform::ml::writer::ModelWriter fsmnPreprocessorStandIn();

// FSMN scorer: "feats" [1, B, 400] for B in 512, 1,024, 2,048, 3,072 → "scores" [1, B, 2]: a silence
// probability that falls as the frame's first feature (its log energy) rises past the floor, then its
// complement.
void writeFsmnScorerStandIn(const std::filesystem::path &bundle);
platform::ml::writer::ModelWriter fsmnScorerStandIn();

// The stand-ins' computations added to another program, for the real-size copies, from the named
// input variables to new variables named by the last arguments (`frames` may be -1, unknown).
void addSileroProbability(platform::ml::writer::ModelWriter &model, const std::string &audio, const std::string &level,
                          const std::string &probability);
void addFrameLogEnergy(platform::ml::writer::ModelWriter &model, const std::string &waveform,
                       const std::string &energy);
void addSilenceScores(platform::ml::writer::ModelWriter &model, const std::string &feats, std::int64_t frames,
                      const std::string &scores);

} // namespace sonvale::standins
