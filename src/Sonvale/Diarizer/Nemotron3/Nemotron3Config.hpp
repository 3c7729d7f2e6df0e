#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sonvale {

// Configuration of the Nemotron 3 diarizer. Lengths count 80 ms encoder frames unless their name says
// otherwise; one encoder frame is `subsamplingFactor` mel frames of 10 ms, and the model reports
// `upsampleFactor` rows of 10 ms per encoder frame.
struct Nemotron3Config {
    static constexpr int numSpeakers = 8;
    static constexpr int preEncoderDims = 512;
    static constexpr int subsamplingFactor = 8;
    static constexpr int melFeatures = 128;
    static constexpr int sampleRate = 16000;
    static constexpr int upsampleFactor = 8;
    int chunkLen = 9;
    int chunkLeftContext = 0;
    int chunkRightContext = 4;
    int fifoLen = 40;
    int spkcacheLen = 264;
    // Minimum number of frames moved from the FIFO into the speaker cache at once.
    int spkcacheUpdatePeriod = 40;
    // Carried with the configuration; nothing reads it.
    float silenceThreshold = 0.2f;
    // Floor of the probabilities inside the cache scores; must lie in (0, 1].
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;
    int spkcacheSilFramesPerSpk = 1;
    // Index of cache positions that receive no frame.
    static constexpr int maxIndex = 99999;
    // Carried with the configuration; nothing reads it.
    bool debugMode = false;
    // Name of the compiled model bundle; a plain file name (see validateModelFileName).
    std::string modelFileName = "Nemotron3Diarizer_fast.mlmodelc";
    // Whether the bundle is the split graph, whose chunk projection runs on the CPU.
    bool splitGraph = false;

    Nemotron3Config(int chunkLen, int chunkLeftContext, int chunkRightContext, int fifoLen, int spkcacheLen,
                    int spkcacheUpdatePeriod, std::string modelFileName, bool splitGraph);

    int chunkEncFrames() const { return chunkLen + chunkLeftContext + chunkRightContext; }
    // Mel frames of one model input chunk.
    int chunkMelFrames() const { return chunkEncFrames() * subsamplingFactor; }
    // Frames of one model prediction output: cache, FIFO and chunk.
    int packedFrames() const { return fifoLen + spkcacheLen + chunkEncFrames(); }
    // Folder of the model repository that holds this configuration's bundle.
    std::string hubSubdirectory() const { return splitGraph ? "split" : "monolithic/v2"; }
    static constexpr float outputFrameSeconds = 0.01f;
    double chunkSeconds() const { return chunkLen * subsamplingFactor * 0.01; }
    double latencySeconds() const { return (chunkLen + chunkRightContext) * subsamplingFactor * 0.01; }

    // Throws Nemotron3Error::invalidState naming the first field that makes the configuration unusable:
    // a chunk or update period below 1, a negative length, a cache too small for the silence frames of
    // every speaker, or a score floor outside (0, 1].
    void validate() const;
    // Throws Nemotron3Error::modelLoadFailed for a bundle name that could leave its folder: one holding
    // "/", "\" or "..", or an empty one.
    void validateModelFileName() const;

    bool operator==(const Nemotron3Config &) const = default;

    static Nemotron3Config offline();
    static Nemotron3Config low();
    static Nemotron3Config veryLow();
    static Nemotron3Config ultraLow();
    static Nemotron3Config fast();
    static Nemotron3Config efficient();
    static Nemotron3Config fast24();
    static Nemotron3Config fast32();
    static Nemotron3Config fast128();

    // The configuration published under `name` ("offline", "verylow", "fast32-split", …, each also with
    // "-int8" for the quantised bundle); none for an unknown name. Names are case-sensitive.
    static std::optional<Nemotron3Config> preset(std::string_view name);
};

} // namespace sonvale
