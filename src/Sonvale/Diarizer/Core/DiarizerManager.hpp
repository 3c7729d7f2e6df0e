#pragma once

#include "Sonvale/Diarizer/Core/AudioValidationResult.hpp"
#include "Sonvale/Diarizer/Core/DiarizationResult.hpp"
#include "Sonvale/Diarizer/Core/DiarizerConfig.hpp"
#include "Sonvale/Diarizer/Core/DiarizerModels.hpp"
#include "Sonvale/Diarizer/Segmentation/SegmentationProcessor.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Speaker/SpeakerManager.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace sonvale {

class EmbeddingExtractor;
class Speaker;

// Diarizes audio chunk by chunk while keeping speaker identities across chunks and calls: each chunk's
// three local speakers are segmented, embedded from the frames where each talks alone, and matched
// against an in-memory speaker database that updates known speakers or enrols new ones.
//
// No locks: the database changes while a call runs, so one manager serves one caller at a time.
class DiarizerManager {
public:
    using ProgressHandler = std::function<void(double fraction)>;

    // Seconds between the starts of consecutive segmentation frames (270 samples at 16 kHz).
    static constexpr double frameStepSeconds = 0.016875;
    static constexpr double frameDurationSeconds = 0.0619375;
    // The segmentation model's fixed input: 10 seconds at 16 kHz.
    static constexpr std::int64_t segmentationChunkSize = 160000;

    explicit DiarizerManager(DiarizerConfig config = DiarizerConfig::defaultConfig());
    ~DiarizerManager();
    DiarizerManager(const DiarizerManager &) = delete;
    DiarizerManager &operator=(const DiarizerManager &) = delete;

    const DiarizerConfig &config() const noexcept { return config_; }
    bool isAvailable() const noexcept { return models_.has_value(); }
    DiarizerModels::ModelPointer segmentationModel() const;
    const SegmentationProcessor &segmentationProcessor() const noexcept { return segmentationProcessor_; }
    const std::shared_ptr<EmbeddingExtractor> &embeddingExtractor() const noexcept { return embeddingExtractor_; }
    void setEmbeddingExtractor(std::shared_ptr<EmbeddingExtractor> extractor);
    SpeakerManager &speakerManager() noexcept { return speakerManager_; }
    const SpeakerManager &speakerManager() const noexcept { return speakerManager_; }
    void setSpeakerManager(SpeakerManager speakerManager);

    // Makes the embedding extractor and keeps the models, replacing earlier ones.
    void initialize(DiarizerModels models);
    // Drops the models; the extractor and the speaker database stay.
    void cleanup();

    // Segments labelled with speaker database identifiers, chunk after chunk, each chunk's sorted by start.
    // `sampleRate` sets chunk sizes and offsets (the models expect 16 kHz); `atTime` is added to every time.
    // The progress handler gets the share of samples done after each chunk, and 1.0 at the end.
    DiarizationResult performCompleteDiarization(std::span<const float> samples, int sampleRate = 16000,
                                                 double atTime = 0.0, const ProgressHandler &progressHandler = {});
    // The raw 256-value embedding of a whole sample, for enrolling a known speaker.
    std::vector<float> extractSpeakerEmbedding(std::span<const float> samples);
    // Preloads the database, skipping identifiers it already holds and sparing permanent speakers.
    void initializeKnownSpeakers(const std::vector<Speaker> &speakers);

    static bool validateEmbedding(std::span<const float> embedding);
    static AudioValidationResult validateAudio(std::span<const float> samples);

private:
    struct SlidingWindow {
        double start;
        double duration;
        double step;
        double time(std::size_t frame) const { return start + step * static_cast<double>(frame); }
    };
    struct ChunkTimings {
        double segmentation = 0.0;
        double embeddingExtraction = 0.0;
        double speakerAssignment = 0.0;
    };
    struct ChunkResult {
        std::vector<TimedSpeakerSegment> segments;
        ChunkTimings timings;
    };
    struct ChunkPlan {
        std::int64_t chunkSize;
        std::int64_t step;
    };

    ChunkPlan planChunks(int sampleRate) const;
    ChunkResult processChunkWithSpeakerTracking(std::span<const float> chunk, double chunkOffset,
                                                const DiarizerModels &models, std::int64_t chunkSize,
                                                std::vector<float> &chunkBuffer);
    std::vector<std::string> assignSpeakers(const std::vector<std::vector<float>> &embeddings,
                                            const std::vector<float> &activities);
    static std::vector<float> calculateSpeakerActivities(const std::vector<std::vector<float>> &frames);
    std::vector<TimedSpeakerSegment> createTimedSegments(const std::vector<std::vector<float>> &frames,
                                                         const SlidingWindow &slidingWindow,
                                                         const std::vector<std::vector<float>> &embeddings,
                                                         const std::vector<std::string> &speakerIds,
                                                         const std::vector<float> &speakerActivities) const;
    DiarizationResult::SpeakerDatabase speakerDatabaseSnapshot() const;

    AppLogger logger_;
    DiarizerConfig config_;
    std::optional<DiarizerModels> models_;
    SegmentationProcessor segmentationProcessor_;
    std::shared_ptr<EmbeddingExtractor> embeddingExtractor_;
    SpeakerManager speakerManager_;
};

} // namespace sonvale
