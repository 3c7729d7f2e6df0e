#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace sonvale::testing {

// Tiny real models with the feature names and shapes of the chunked diarizer and of CAM++. Two "voices"
// are tones whose band energies the models tell apart: the segmentation model marks local speaker 0
// where voice A sounds and speaker 1 where voice B does, the embedding model projects the masked band
// energies, and the CAM++ pair maps a tone's spectral slope to its embedding.
namespace stand_in {

inline constexpr std::int64_t frameSamples = 270;
inline constexpr std::int64_t frames = 589;

// Tones with a whole number of cycles per segmentation frame.
double voiceAFrequency();
double voiceBFrequency();

void writeSegmentationModel(const std::filesystem::path &folder);
void writeEmbeddingModel(const std::filesystem::path &folder);
void writeCampPlusPreprocessor(const std::filesystem::path &folder);
void writeCampPlusNetwork(const std::filesystem::path &folder);

// One voice, or silence (frequency 0), per stretch of seconds, at 16 kHz.
struct Stretch {
    double frequency;
    double seconds;
};
std::vector<float> voices(const std::vector<Stretch> &stretches, float amplitude = 0.5F);

} // namespace stand_in
} // namespace sonvale::testing
