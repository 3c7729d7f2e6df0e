#pragma once

#include <cstdint>
#include <string>

namespace sonvale {

// The LS-EEND model's description of itself, carried as JSON text in the model's "config" metadata.
struct LSEENDMetadata {
    int chunkSize = 0;                 // model output frames per chunk
    float frameDurationSeconds = 0.0f; // seconds per output frame
    int maxSpeakers = 0;               // speaker slots read from each output frame
    int sampleRate = 0;                // audio rate of the front end, Hz
    int maxNspks = 0;                  // speaker slots of the decoder state
    int hopLength = 0;                 // mel hop, samples
    int winLength = 0;                 // mel analysis window, samples
    int nMels = 0;                     // mel bins per frame
    int contextSize = 0;               // mel frames of context around a chunk
    int subsampling = 0;               // mel frames per output frame
    int convDelay = 0;                 // output frames by which the output lags the input
    int nUnits = 0;                    // encoder width
    int nHeads = 0;                    // heads per layer
    int encNLayers = 0;
    int decNLayers = 0;
    int convKernelSize = 0;

    // Mel frames one model call reads: the chunk's frames with their context on both sides.
    std::int64_t melFrames() const;
    // The smallest power of two not below the window length.
    int nFFT() const;
    int headDim() const { return nUnits / nHeads; }

    // Decodes the JSON text, whose keys are the field names or their snake_case spellings (chunk_size,
    // max_nspks, enc_n_layers); all sixteen are required. JSON errors (syntax, a missing key, a value of
    // the wrong kind) are nlohmann's exceptions. Values that no model could have (a count below one, a
    // chunk context shorter than a subsampling step, units that the heads do not divide, a frame
    // duration that is not a positive number, sizes past what a process can hold) throw
    // LSEENDError::initializationFailed("Invalid model metadata: <field>").
    static LSEENDMetadata decode(const std::string &json);
    // The JSON text with the field names as keys.
    std::string encode() const;

    bool operator==(const LSEENDMetadata &) const = default;
};

} // namespace sonvale
