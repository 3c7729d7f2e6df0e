#pragma once

#include "Sonvale/Diarizer/Core/Diarizer.hpp"
#include "Sonvale/Diarizer/DiarizerTimelineConfig.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace sonvale {

class LSEENDFeatureProvider;
class LSEENDModel;

// The streaming diarizer on the LS-EEND model. Audio is queued in its front end; each run takes every
// whole chunk through the model, whose recurrent state stays in the front end's input, and writes every
// output frame into the timeline as finalized. The first output frames after a reset (and after an
// enrollment) only carry the model's convolution delay and are dropped.
//
// An enrollment plays the voice sample into the running model and names the slot it activates most,
// preferring free slots; the model keeps what it heard, which ties the voice to that slot. A refused or
// failing enrollment restores the front end (model state included), the timeline and the frame count.
//
// The diarizer takes no lock: one diarizer is used from one thread at a time. Its front end and model
// serialize themselves and the timeline guards itself.
class LSEENDDiarizer final : public Diarizer {
public:
    // No model: the timeline has one slot of 0.1-s frames unless a configuration is given.
    explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    // Installs the model; the configuration (the defaults when none) takes the model's slot count and
    // frame duration. Throws the front end's creation errors, and LSEENDError::notInitialized for no model.
    explicit LSEENDDiarizer(std::shared_ptr<LSEENDModel> model,
                            std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    // Loads the variant at the step size from the package's model store (downloading when missing) on the
    // CPU, then installs it.
    LSEENDDiarizer(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                   std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    ~LSEENDDiarizer() override;
    LSEENDDiarizer(const LSEENDDiarizer &) = delete;
    LSEENDDiarizer &operator=(const LSEENDDiarizer &) = delete;

    // Replaces the model and starts a new session on a new timeline with the configuration's other
    // values. When the new front end cannot be made (or there is no model), nothing changes.
    void initialize(std::shared_ptr<LSEENDModel> model);
    void initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                    const std::optional<std::filesystem::path> &cacheDirectory = std::nullopt,
                    platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuOnly,
                    const DownloadProgressHandler &progressHandler = {});

    const std::shared_ptr<LSEENDModel> &model() const noexcept { return model_; }
    const DiarizerTimelineConfig &timelineConfig() const noexcept { return timelineConfig_; }
    void setTimeline(std::shared_ptr<DiarizerTimeline> timeline) { timeline_ = std::move(timeline); }
    // Output frames fed to the model since the session (or the last enrollment) started.
    std::int64_t framesFedToModel() const noexcept { return framesFedToModel_; }
    // Whole chunks queued in the front end; 0 without one.
    std::int64_t readyChunks() const;

    bool isAvailable() const override { return isAvailable_; }
    std::int64_t numFramesProcessed() const override;
    std::optional<std::int64_t> targetSampleRate() const override { return targetSampleRate_; }
    std::optional<double> modelFrameHz() const override { return modelFrameHz_; }
    std::optional<std::int64_t> numSpeakers() const override { return numSpeakers_; }
    std::shared_ptr<DiarizerTimeline> timeline() const override { return timeline_; }

    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) override;
    std::optional<DiarizerTimelineUpdate> process() override;
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate) override;
    // Drains the queued audio with silence, runs it and finalizes the timeline; absent on every call
    // after the first until the session restarts.
    std::optional<DiarizerTimelineUpdate> finalizeSession() override;
    // Diarizes a whole recording on a restarted session. With `keepingEnrolledSpeakers` absent, the
    // speakers are kept exactly when the timeline holds no segment yet (right after enrollments).
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const ProgressCallback &progressCallback) override;
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path &audioFile,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const ProgressCallback &progressCallback) override;
    void reset() override;
    // Drops model and front end; the timeline and its content stay.
    void cleanup() override;
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio, std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> name,
                                                   bool overwritingAssignedSpeakerName) override;

private:
    void requireSession() const;
    void restartSession(bool keepingSpeakers);
    std::optional<DiarizerTimelineUpdate> flush(bool recordFrames, const ProgressCallback &progress = {});
    void finish(bool finalizeOnCompletion, const ProgressCallback &progress);
    std::shared_ptr<DiarizerSpeaker> tryEnrollment(std::span<const float> audio, std::optional<double> sourceSampleRate,
                                                   const std::optional<std::string> &name, bool overwriting);

    std::shared_ptr<LSEENDModel> model_;
    std::unique_ptr<LSEENDFeatureProvider> session_;
    std::shared_ptr<DiarizerTimeline> timeline_;
    bool isAvailable_ = false;
    std::optional<std::int64_t> targetSampleRate_;
    std::optional<double> modelFrameHz_;
    std::optional<std::int64_t> numSpeakers_;
    std::int64_t framesFedToModel_ = 0;
    DiarizerTimelineConfig timelineConfig_;
    bool finalized_ = false;
    AppLogger logger_;
};

} // namespace sonvale
