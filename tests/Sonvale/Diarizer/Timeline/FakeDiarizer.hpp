#pragma once

#include "Sonvale/Diarizer/Core/Diarizer.hpp"
#include "Sonvale/Diarizer/DiarizerTimeline.hpp"

#include <mutex>
#include <vector>

namespace sonvale::testing {

// A diarizer whose "model" hears a voice as a constant sample level: a frame of samples at level k
// (1 or 2) is speech of slot k - 1, anything else silence. It feeds the timeline in chunks of four
// frames and, like the neural adopters, guards its state with its own lock held around timeline calls.
class FakeDiarizer final : public Diarizer {
public:
    static constexpr std::int64_t kSampleRate = 100;
    static constexpr std::int64_t kSamplesPerFrame = 10;
    static constexpr std::int64_t kFramesPerChunk = 4;
    static constexpr std::int64_t kSamplesPerChunk = kSamplesPerFrame * kFramesPerChunk;
    static constexpr std::int64_t kSlots = 2;

    FakeDiarizer();

    // Stands in for loading the models.
    void load();

    bool isAvailable() const override;
    std::int64_t numFramesProcessed() const override;
    std::optional<std::int64_t> targetSampleRate() const override;
    std::optional<double> modelFrameHz() const override;
    std::optional<std::int64_t> numSpeakers() const override;
    std::shared_ptr<DiarizerTimeline> timeline() const override;

    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) override;
    std::optional<DiarizerTimelineUpdate> process() override;
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate) override;
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const ProgressCallback &progressCallback) override;
    // Reads the file as raw 32-bit float samples at kSampleRate.
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path &audioFile,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const ProgressCallback &progressCallback) override;
    void reset() override;
    void cleanup() override;
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio, std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> name,
                                                   bool overwritingAssignedSpeakerName) override;
    std::optional<DiarizerTimelineUpdate> finalizeSession() override;

private:
    using Lock = std::lock_guard<std::mutex>;

    void requireLoaded() const;
    void addAudioUnlocked(std::span<const float> samples, std::optional<double> sourceSampleRate);
    std::optional<DiarizerTimelineUpdate> processUnlocked(const ProgressCallback &progressCallback = {});
    void resetStreamUnlocked();

    mutable std::mutex mutex_;
    std::shared_ptr<DiarizerTimeline> timeline_;
    bool loaded_ = false;
    bool sessionFinalized_ = false;
    std::vector<float> buffer_;
    std::int64_t samplesReceived_ = 0;
    std::int64_t chunksProcessed_ = 0;
};

} // namespace sonvale::testing
