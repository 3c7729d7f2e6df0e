#pragma once

#include <vector>

// Continuous integrate-and-fire: weighted encoder frames summed into one embedding per token.
namespace sonvale::ParaformerCif {

struct Fired {
    std::vector<std::vector<float>> embeddings;
    std::vector<int> fireFrames; // the frame each embedding fired at (the frame count for the tail)
};

// Weights accumulate frame by frame; reaching 1 fires the accumulated rows (the crossing frame split
// between this token and the next), and what is left over carries on. After the last frame 0.45 is
// added, which fires a nearly complete token. There must be at least as many weights as rows.
Fired integrateAndFireWithFireFrames(const std::vector<std::vector<float>> &encRows, const std::vector<float> &alphas);

} // namespace sonvale::ParaformerCif
