#pragma once

#include "Sonvale/Diarizer/Core/Diarizer.hpp"
#include "Sonvale/Diarizer/DiarizerTimelineConfig.hpp"
#include "Sonvale/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Sonvale/Diarizer/Sortformer/SortformerModels.hpp"
#include "Sonvale/Diarizer/Sortformer/SortformerStateUpdater.hpp"
#include "Sonvale/Diarizer/Sortformer/SortformerStreamingState.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "platform/core/CancellationToken.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sonvale {

class AudioMelSpectrogram;

// The low-latency Sortformer diarizer. Audio arrives in pieces of any size; every mel frame is computed
// once, as soon as its window is complete, and the frames are cut into chunks of a core with one output
// frame of left context and a full right context. Each chunk runs through the model with the speaker
// cache and FIFO of earlier embeddings; its core frames go into the timeline as finalized predictions,
// its right context as tentative ones that the next chunk replaces. The same object diarizes whole
// recordings and enrolls named speakers before a session.
//
// One lock serializes every operation that reads or changes the session; while holding it the diarizer
// calls the timeline, whose lock comes second (then a speaker's). Model loading, resampling of whole
// inputs and file reading run outside the lock. Without models, audio is buffered and every operation
// that needs the model throws SortformerError::notInitialized before changing anything.
class SortformerDiarizer final : public Diarizer {
public:
    // Throws SortformerError::configurationError for a configuration that SortformerConfig::validate
    // refuses. The timeline takes the configuration's slot count.
    explicit SortformerDiarizer(
        SortformerConfig config = SortformerConfig::defaultConfig(),
        const DiarizerTimelineConfig &timelineConfig = DiarizerTimelineConfig::sortformerDefault());
    ~SortformerDiarizer() override;
    SortformerDiarizer(const SortformerDiarizer &) = delete;
    SortformerDiarizer &operator=(const SortformerDiarizer &) = delete;

    // Loads the model (outside the lock; a failure changes nothing), logs a configuration that does not
    // match the model's own sizes, then installs it and starts a fresh session without speakers.
    void initialize(const std::filesystem::path &mainModelPath,
                    std::optional<platform::ml::MLComputeUnits> computeUnits = std::nullopt);
    void initialize(SortformerModels models);

    const SortformerConfig &config() const noexcept { return config_; }
    // A copy of the speaker cache and FIFO of the current session.
    SortformerStreamingState state() const;
    // Mel frames computed in this session.
    std::int64_t melFramesComputed() const;

    bool isAvailable() const override;
    std::int64_t numFramesProcessed() const override;
    std::optional<std::int64_t> targetSampleRate() const override { return config_.sampleRate; }
    std::optional<double> modelFrameHz() const override {
        return 1.0 / static_cast<double>(SortformerConfig::frameDurationSeconds());
    }
    std::optional<std::int64_t> numSpeakers() const override { return config_.numSpeakers; }
    std::shared_ptr<DiarizerTimeline> timeline() const override;

    // Buffers the samples and computes every mel frame they complete; runs no model. Audio after
    // finalizeSession() is dropped (with one warning) until reset().
    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) override;
    // Runs every chunk the buffered frames allow; absent when none could run. A failing chunk leaves the
    // streaming state and chunk count of the chunks before it; their predictions are lost.
    std::optional<DiarizerTimelineUpdate> process() override;
    std::optional<DiarizerTimelineUpdate> process(const platform::CancellationToken &cancellation);
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate) override;
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate,
                                                  const platform::CancellationToken &cancellation);
    // Closes the audio (with the right half of the centre padding), runs what it allows, promotes the
    // last tentative frames to finalized ones and finalizes the timeline. Absent when nothing was added,
    // and on every later call until reset().
    std::optional<DiarizerTimelineUpdate> finalizeSession() override;
    std::optional<DiarizerTimelineUpdate> finalizeSession(const platform::CancellationToken &cancellation);

    // Diarizes a whole recording into the reset timeline. With `keepingEnrolledSpeakers` absent, the
    // enrolled speakers and their cache are kept only right after an enrollment (no audio, no chunk).
    // `progressCallback` is called after every chunk. With `debugMode`, prints one summary line.
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const ProgressCallback &progressCallback) override;
    std::shared_ptr<DiarizerTimeline>
    processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate,
                    std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                    const ProgressCallback &progressCallback, const platform::CancellationToken &cancellation);
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path &audioFile,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const ProgressCallback &progressCallback) override;

    // A fresh state and session; the timeline loses its speakers.
    void reset() override;
    // Drops the models and releases the state; initialize() is needed again.
    void cleanup() override;

    // Runs the clip as a short session of its own and names the slot that took most of its speech. The
    // clip's embeddings stay in the speaker cache and FIFO for the sessions that follow; the timeline
    // keeps the slots named so far (and the new one) with no predictions. Null for an empty or too short
    // clip, no speech, or a named slot that may not be overwritten.
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio, std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> name,
                                                   bool overwritingAssignedSpeakerName) override;
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio, std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> name, bool overwritingAssignedSpeakerName,
                                                   const platform::CancellationToken &cancellation);

private:
    struct ChunkFeatures {
        std::vector<float> features;
        int length = 0;
    };

    std::vector<float> normalizeSamples(std::span<const float> samples, std::optional<double> sourceSampleRate) const;
    void install(SortformerModels models);
    void validateConfigMatch(const SortformerModels &models) const;

    void requireModelsLocked() const;
    void addAudioLocked(std::span<const float> samples);
    void emitMelFramesLocked(std::int64_t count);
    void padAndEmitRemainingMelLocked();
    std::optional<ChunkFeatures> nextChunkFeaturesLocked(const platform::CancellationToken &cancellation);
    std::optional<DiarizerChunkResult> makeStreamingChunkLocked(const platform::CancellationToken &cancellation);
    std::optional<DiarizerTimelineUpdate> processLocked(const platform::CancellationToken &cancellation);
    std::vector<float> runChunkLocked(std::span<const float> features, int length, int leftContext, int rightContext,
                                      std::vector<float> &tentative);
    void resetMelStreamLocked();
    void resetBuffersLocked(bool keepingSpeakers);

    mutable std::mutex lock_;
    std::shared_ptr<DiarizerTimeline> timeline_;
    SortformerStreamingState state_;
    std::int64_t numFramesProcessed_ = 0;
    std::int64_t realSamplesReceived_ = 0;
    bool finalized_ = false;
    const SortformerConfig config_;
    AppLogger logger_;
    SortformerStateUpdater stateUpdater_;
    std::optional<SortformerModels> models_;
    std::unique_ptr<AudioMelSpectrogram> melSpectrogram_;
    std::vector<float> audioBuffer_;
    float lastAudioSample_ = 0.0f;
    std::int64_t melFramesEmitted_ = 0;
    bool melInputExhausted_ = false;
    bool warnedDroppedAudio_ = false;
    std::vector<float> featureBuffer_;
    std::int64_t startFeat_ = 0;
    std::int64_t diarizerChunkIndex_ = 0;
};

} // namespace sonvale
