#pragma once

#include "Sonvale/Diarizer/Nemotron3/Nemotron3Chunk.hpp"

#include <optional>
#include <vector>

namespace sonvale {

struct Nemotron3Config;

// Walks the mel features of a whole recording chunk by chunk: cores follow each other without gap or
// overlap, each with as much left and right context as the recording offers.
class Nemotron3FeatureLoader {
public:
    // `featSeq` holds featSeqLength frame-major mel frames, of which the first featLength are valid.
    Nemotron3FeatureLoader(const Nemotron3Config &config, std::vector<float> featSeq, int featLength,
                           int featSeqLength);

    // The next chunk, or none once the valid features are used up.
    std::optional<Nemotron3Chunk> next();

private:
    int lcMel_;
    int rcMel_;
    int coreMel_;
    int melFeatures_;
    int capacityMel_;
    std::vector<float> featSeq_;
    int featLength_;
    int featSeqLength_;
    int startFeat_ = 0;
};

} // namespace sonvale
