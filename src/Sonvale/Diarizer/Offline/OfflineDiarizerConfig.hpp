/*
 * Groups the offline diarizer's settings into one nested value per stage, with presets that come
 * from the member defaults. The flat getters and setters read and write those same nested fields,
 * so both views stay in step. Setting a value checks nothing; ranges are judged when validate()
 * runs, which OfflineDiarizerManager::prepare does before it loads models or starts work.
 * samplesPerWindow() and samplesPerStep() turn durations into sample counts, from which the
 * manager sizes its warm-up input and its progress total. The manager keeps its own copy and
 * exposes it read-only, so settings have to be final before it is constructed.
 */
#pragma once

#include "Sonvale/Diarizer/Offline/EmbeddingSkipStrategy.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace sonvale {

// The configuration of the offline diarizer: one plain value per pipeline stage, each with its preset
// as the member defaults, plus the switch that exposes per-window embeddings in the result.
struct OfflineDiarizerConfig {
    // At the defaults a window is 10.0 * 16000 = 160000 samples and the hop is 0.2 of that, 32000
    // samples or 2 seconds, so neighbouring windows share 8 seconds of audio.
    struct Segmentation {
        double windowDurationSeconds = 10.0;
        // Samples per second. A file run narrows this to int when it asks for the audio to be
        // converted, so the value has to fit in an int.
        std::int64_t sampleRate = 16000;
        double minDurationOn = 0.0;
        double minDurationOff = 0.0;
        double stepRatio = 0.2; // window hop as a fraction of the window
        float speechOnsetThreshold = 0.5F;
        float speechOffsetThreshold = 0.5F;

        // The empty braces pick up the member defaults above, so editing a default also changes
        // this preset and whatever starts from it. The other presets in this struct work the same
        // way.
        static Segmentation community() { return {}; }
    };

    struct Embedding {
        std::int64_t batchSize = 32; // the PLDA model takes at most 32 rows
        bool excludeOverlap = true;
        double minSegmentDurationSeconds = 1.0;
        EmbeddingSkipStrategy skipStrategy = EmbeddingSkipStrategy::none();

        static Embedding community() { return {}; }
    };

    struct Clustering {
        double threshold = 0.6;
        double warmStartFa = 0.07;
        double warmStartFb = 0.8;
        // An absent count means that no constraint was given, which is different from a count of
        // zero.
        std::optional<std::int64_t> minSpeakers;
        std::optional<std::int64_t> maxSpeakers;
        std::optional<std::int64_t> numSpeakers;
        bool constrainedAssignment = true;

        static Clustering community() { return {}; }
    };

    struct VBx {
        std::int64_t maxIterations = 20;
        double convergenceTolerance = 1e-4;

        static VBx community() { return {}; }
    };

    struct PostProcessing {
        double minGapDurationSeconds = 0.1;
        bool exclusiveSegments = true;

        static PostProcessing community() { return {}; }
    };

    struct ZeroVoteReembed {
        bool enabled = false;
        double minDurationSeconds = 0.4;

        // Relies on `enabled` defaulting to false; changing that default would make this factory
        // return an enabled value.
        static ZeroVoteReembed disabled() { return {}; }
    };

    struct Export {
        std::optional<std::string> embeddingsPath;

        // Relies on the optional starting out absent, so no path is set.
        static Export none() { return {}; }
    };

    Segmentation segmentation;
    Embedding embedding;
    Clustering clustering;
    VBx vbx;
    PostProcessing postProcessing;
    ZeroVoteReembed zeroVoteReembed;
    Export exportConfig; // `export` is a keyword
    bool exposeChunkEmbeddings = false;

    // Declaring constructors leaves the struct without a default one: a caller supplies every
    // stage or starts from defaultConfig(). The stages are distinct types, so swapping two named
    // stage values does not compile, whereas the flat constructor below takes many adjacent
    // doubles whose order the compiler cannot check.
    OfflineDiarizerConfig(Segmentation segmentation, Embedding embedding, Clustering clustering, VBx vbx,
                          PostProcessing postProcessing, ZeroVoteReembed zeroVoteReembed, Export exportConfig,
                          bool exposeChunkEmbeddings);

    // The settings one by one; speaker counts stay absent, assignment stays one-to-one, zero-vote
    // re-embedding stays disabled and chunk embeddings stay hidden.
    OfflineDiarizerConfig(double clusteringThreshold, double Fa, double Fb, double windowDuration,
                          std::int64_t sampleRate, double segmentationStepRatio, std::int64_t embeddingBatchSize,
                          bool embeddingExcludeOverlap, EmbeddingSkipStrategy embeddingSkipStrategy,
                          double minSegmentDuration, double minGapDuration, bool exclusiveSegments,
                          float speechOnsetThreshold, float speechOffsetThreshold, double segmentationMinDurationOn,
                          double segmentationMinDurationOff, std::int64_t maxVBxIterations, double convergenceTolerance,
                          std::optional<std::string> embeddingExportPath);

    // Every stage at its preset, chunk embeddings hidden: what the listener runs.
    static OfflineDiarizerConfig defaultConfig();

    // Flat access to single nested settings.
    double clusteringThreshold() const noexcept { return clustering.threshold; }
    // This and the setters that follow store the value as given. An out-of-range value goes
    // unnoticed until validate() runs.
    void setClusteringThreshold(double value) noexcept { clustering.threshold = value; }
    double Fa() const noexcept { return clustering.warmStartFa; }
    void setFa(double value) noexcept { clustering.warmStartFa = value; }
    double Fb() const noexcept { return clustering.warmStartFb; }
    void setFb(double value) noexcept { clustering.warmStartFb = value; }
    double windowDuration() const noexcept { return segmentation.windowDurationSeconds; }
    // Also changes the hop, because the step is stored as a fraction of the window: going from 10
    // to 5 seconds at ratio 0.2 shortens the hop from 2 seconds to 1.
    void setWindowDuration(double value) noexcept { segmentation.windowDurationSeconds = value; }
    std::int64_t sampleRate() const noexcept { return segmentation.sampleRate; }
    // File runs convert their audio to this rate, while runs on samples in memory expect audio
    // that already has it.
    void setSampleRate(std::int64_t value) noexcept { segmentation.sampleRate = value; }
    double segmentationStepRatio() const noexcept { return segmentation.stepRatio; }
    // A larger ratio means fewer windows. A 60 second recording with 10 second windows expects 30
    // windows at 0.2 and 12 at 0.5.
    void setSegmentationStepRatio(double value) noexcept { segmentation.stepRatio = value; }
    double segmentationMinDurationOn() const noexcept { return segmentation.minDurationOn; }
    void setSegmentationMinDurationOn(double value) noexcept { segmentation.minDurationOn = value; }
    double segmentationMinDurationOff() const noexcept { return segmentation.minDurationOff; }
    void setSegmentationMinDurationOff(double value) noexcept { segmentation.minDurationOff = value; }
    float speechOnsetThreshold() const noexcept { return segmentation.speechOnsetThreshold; }
    void setSpeechOnsetThreshold(float value) noexcept { segmentation.speechOnsetThreshold = value; }
    float speechOffsetThreshold() const noexcept { return segmentation.speechOffsetThreshold; }
    void setSpeechOffsetThreshold(float value) noexcept { segmentation.speechOffsetThreshold = value; }
    std::int64_t embeddingBatchSize() const noexcept { return embedding.batchSize; }
    void setEmbeddingBatchSize(std::int64_t value) noexcept { embedding.batchSize = value; }
    bool embeddingExcludeOverlap() const noexcept { return embedding.excludeOverlap; }
    void setEmbeddingExcludeOverlap(bool value) noexcept { embedding.excludeOverlap = value; }
    EmbeddingSkipStrategy embeddingSkipStrategy() const noexcept { return embedding.skipStrategy; }
    void setEmbeddingSkipStrategy(EmbeddingSkipStrategy value) noexcept { embedding.skipStrategy = value; }
    double minSegmentDuration() const noexcept { return embedding.minSegmentDurationSeconds; }
    void setMinSegmentDuration(double value) noexcept { embedding.minSegmentDurationSeconds = value; }
    std::int64_t maxVBxIterations() const noexcept { return vbx.maxIterations; }
    void setMaxVBxIterations(std::int64_t value) noexcept { vbx.maxIterations = value; }
    double convergenceTolerance() const noexcept { return vbx.convergenceTolerance; }
    void setConvergenceTolerance(double value) noexcept { vbx.convergenceTolerance = value; }
    double minGapDuration() const noexcept { return postProcessing.minGapDurationSeconds; }
    void setMinGapDuration(double value) noexcept { postProcessing.minGapDurationSeconds = value; }
    bool exclusiveSegments() const noexcept { return postProcessing.exclusiveSegments; }
    void setExclusiveSegments(bool value) noexcept { postProcessing.exclusiveSegments = value; }
    // The reference points into this config, so it must not outlive it, and a later
    // setEmbeddingExportPath changes what it shows.
    const std::optional<std::string> &embeddingExportPath() const noexcept { return exportConfig.embeddingsPath; }
    // Passing std::nullopt clears a stored path.
    void setEmbeddingExportPath(std::optional<std::string> value) { exportConfig.embeddingsPath = std::move(value); }

    // Samples in one segmentation window, truncated toward zero.
    std::int64_t samplesPerWindow() const noexcept;
    // Samples between the starts of consecutive windows, truncated toward zero and at least 1.
    std::int64_t samplesPerStep() const noexcept;

    // Copies with speaker-count constraints; the values are not checked.
    OfflineDiarizerConfig withSpeakers(std::optional<std::int64_t> min, std::optional<std::int64_t> max) const;
    // One argument asks for an exact count and two give a range: withSpeakers(3) means exactly
    // three, withSpeakers(2, std::nullopt) sets only a lower bound. The config it is called on
    // stays unchanged, so the returned copy must be used.
    OfflineDiarizerConfig withSpeakers(std::int64_t exactly) const;

    // Throws OfflineDiarizationError (invalidConfiguration or invalidBatchSize) naming the first
    // setting out of range.
    void validate() const;
};

} // namespace sonvale
