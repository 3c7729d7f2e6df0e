#pragma once

#include <vector>

namespace sonvale {

struct Nemotron3Config;

// The recurrent memories of the Nemotron 3 diarizer. Every array keeps its capacity size, frame-major,
// with the frames in use first and zeros after them, so the model inputs never change shape.
struct Nemotron3StreamingState {
    // spkcacheLen × preEncoderDims speaker-cache embeddings.
    std::vector<float> spkcache;
    int spkcacheLength = 0;
    // spkcacheLen × numSpeakers probabilities that travel with the cache frames.
    std::vector<float> spkcachePreds;
    // Whether the cache has been compressed at least once (its probabilities are only read after that).
    bool spkcacheCompressed = false;
    // fifoLen × preEncoderDims FIFO embeddings.
    std::vector<float> fifo;
    int fifoLength = 0;
    // fifoLen × numSpeakers probabilities of the FIFO frames.
    std::vector<float> fifoPreds;

    // Zero-filled arrays at the configuration's sizes, both memories empty.
    explicit Nemotron3StreamingState(const Nemotron3Config &config);

    bool operator==(const Nemotron3StreamingState &) const = default;
};

} // namespace sonvale
