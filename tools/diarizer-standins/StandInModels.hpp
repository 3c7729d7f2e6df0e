#pragma once

#include <filesystem>
#include <string>

namespace sonvale::platform::ml::writer {
class ModelWriter;
}

namespace sonvale::standins {

// Small networks with chosen, not trained, weights and the offline diarizer's feature names, types
// and shapes, under which the two tone voices of ToneVoices come out as two speakers.

// "audio" [B, 1, 160000] (B from 1 to 32) → "segments" [B, 589, 7]: quadrature band-pass detectors
// strided to the frame rate, band energies in log units above a floor, and a linear layer to the
// seven powerset classes (silence, either voice alone, both).
void writeSegmentationModel(const std::filesystem::path &bundle);

// "audio" [1, 1, 160000] → "fbank_features" [1, 1, 80, 998]: a fixed bank of 80 log-spaced
// detectors, 25 ms every 10 ms, in log units above a floor.
void writeFbankModel(const std::filesystem::path &bundle);

// "fbank_features" [1, 1, 80, 998] and "weights" [1, 589] → "embedding" [1, 256]: the weighted
// spread of every filter row over the speaker's frames, projected so that each voice's band fills
// its own half of the embedding.
void writeEmbeddingModel(const std::filesystem::path &bundle);

// "embeddings" [n, 256] (n from 1 to 32) → "rho" [n, 128]: unit length, then a fixed projection that
// sums neighbouring pairs.
void writePldaRhoModel(const std::filesystem::path &bundle);

// The stand-ins' computations added to another program, from its variables to a new one named by the
// last argument (the real-size copies add them so that their decisions follow the tone voices).
void addSegmentationScores(platform::ml::writer::ModelWriter &model, const std::string &audio,
                           const std::string &scores);
void addEmbedding(platform::ml::writer::ModelWriter &model, const std::string &fbankFeatures,
                  const std::string &weights, const std::string &embedding);
void addPldaRho(platform::ml::writer::ModelWriter &model, const std::string &embeddings, const std::string &rho);

} // namespace sonvale::standins
