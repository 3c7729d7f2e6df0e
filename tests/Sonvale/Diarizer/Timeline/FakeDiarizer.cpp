#include "FakeDiarizer.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

namespace sonvale::testing {
namespace {

// predict emits just these two values, one on each side of the 0.5 cut that enrollSpeaker uses to
// count speech frames.
constexpr float kSpeech = 0.9f;
constexpr float kSilence = 0.1f;

// Frame-major predictions of whole frames of samples.
std::vector<float> predict(std::span<const float> samples) {
    // Integer division drops a trailing partial frame: 45 samples give 4 frames and the last 5 are
    // not heard.
    const auto frames = static_cast<std::int64_t>(samples.size()) / FakeDiarizer::kSamplesPerFrame;
    std::vector<float> predictions(static_cast<std::size_t>(frames * FakeDiarizer::kSlots), kSilence);
    for (std::int64_t frame = 0; frame < frames; ++frame) {
        // The first sample alone decides the whole frame, so a voice that changes level inside a
        // frame is heard at its starting level. Rounding lets 1.2 still count as level 1. With
        // level 2 in frame 3 the index is 3 * 2 + 2 - 1 = 7, slot 1 of that frame.
        const auto level = std::lround(samples[static_cast<std::size_t>(frame * FakeDiarizer::kSamplesPerFrame)]);
        if (level >= 1 && level <= FakeDiarizer::kSlots)
            predictions[static_cast<std::size_t>(frame * FakeDiarizer::kSlots + level - 1)] = kSpeech;
    }
    return predictions;
}

// Nearest-neighbour resampling is enough for constant-level voices.
std::vector<float> resampled(std::span<const float> samples, std::optional<double> sourceRate) {
    // A missing source rate means the samples are already at the target rate, so they are copied
    // unchanged.
    const double target = FakeDiarizer::kSampleRate;
    if (!sourceRate || *sourceRate == target)
        return {samples.begin(), samples.end()};
    // The duration is kept, so 80 samples at 200 Hz become 40 and output i takes sample 2 * i. The
    // min below holds the index inside the input when rounding would carry it past the end. Empty
    // input gives a count of 0, so size() - 1 is never evaluated.
    const auto count = static_cast<std::size_t>(std::llround(samples.size() * target / *sourceRate));
    std::vector<float> output(count);
    for (std::size_t i = 0; i < count; ++i)
        output[i] = samples[std::min(samples.size() - 1, static_cast<std::size_t>(i * *sourceRate / target))];
    return output;
}

} // namespace

// The 0.1 s frame must agree with kSamplesPerFrame / kSampleRate = 10 / 100, or timeline times
// would drift from the audio fed in.
FakeDiarizer::FakeDiarizer()
    : timeline_(std::make_shared<DiarizerTimeline>(DiarizerTimelineConfig::defaultConfig(kSlots, 0.1f))) {}

void FakeDiarizer::load() {
    Lock lock(mutex_);
    loaded_ = true;
}

bool FakeDiarizer::isAvailable() const {
    Lock lock(mutex_);
    return loaded_;
}

// timeline_ is assigned only in the constructor, so the pointer can be read here without mutex_.
std::int64_t FakeDiarizer::numFramesProcessed() const {
    return timeline_->numFinalizedFrames();
}

std::optional<std::int64_t> FakeDiarizer::targetSampleRate() const {
    return kSampleRate;
}

std::optional<double> FakeDiarizer::modelFrameHz() const {
    return 1.0 / timeline_->config().frameDurationSeconds;
}

std::optional<std::int64_t> FakeDiarizer::numSpeakers() const {
    return kSlots;
}

std::shared_ptr<DiarizerTimeline> FakeDiarizer::timeline() const {
    return timeline_;
}

void FakeDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    Lock lock(mutex_);
    addAudioUnlocked(samples, sourceSampleRate);
}

// The caller must hold mutex_. The loaded check comes first, so even an empty span throws before
// load. samplesReceived_ counts samples after resampling.
void FakeDiarizer::addAudioUnlocked(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    requireLoaded();
    if (samples.empty() || sessionFinalized_)
        return;
    const auto converted = resampled(samples, sourceSampleRate);
    buffer_.insert(buffer_.end(), converted.begin(), converted.end());
    samplesReceived_ += static_cast<std::int64_t>(converted.size());
}

std::optional<DiarizerTimelineUpdate> FakeDiarizer::process() {
    Lock lock(mutex_);
    return processUnlocked();
}

std::optional<DiarizerTimelineUpdate> FakeDiarizer::process(std::span<const float> samples,
                                                            std::optional<double> sourceSampleRate) {
    // One lock covers both steps, so no other thread can add or process audio between them.
    Lock lock(mutex_);
    addAudioUnlocked(samples, sourceSampleRate);
    return processUnlocked();
}

// Consumes whole chunks only and returns the update of the last one, or nullopt when less than a
// chunk is buffered. With 100 samples it handles two chunks and leaves 20 for the next call. The
// caller holds mutex_, also while progressCallback runs, so the callback must not call a method
// that locks.
std::optional<DiarizerTimelineUpdate> FakeDiarizer::processUnlocked(const ProgressCallback &progressCallback) {
    requireLoaded();
    const auto chunks = static_cast<std::int64_t>(buffer_.size()) / kSamplesPerChunk;
    if (chunks == 0)
        return std::nullopt;
    std::optional<DiarizerTimelineUpdate> last;
    for (std::int64_t chunk = 0; chunk < chunks; ++chunk) {
        const std::span<const float> samples(buffer_.data() + chunk * kSamplesPerChunk, kSamplesPerChunk);
        last = timeline_->addPredictions(predict(samples), {});
        ++chunksProcessed_;
        if (progressCallback)
            progressCallback((chunk + 1) * kSamplesPerChunk, static_cast<std::int64_t>(buffer_.size()), chunk + 1);
    }
    // Erased only after the loop, since each span points into buffer_ and the progress total is
    // its unchanged size.
    buffer_.erase(buffer_.begin(), buffer_.begin() + chunks * kSamplesPerChunk);
    return last;
}

std::shared_ptr<DiarizerTimeline> FakeDiarizer::processComplete(std::span<const float> samples,
                                                                std::optional<double> sourceSampleRate,
                                                                std::optional<bool> keepingEnrolledSpeakers,
                                                                bool finalizeOnCompletion,
                                                                const ProgressCallback &progressCallback) {
    Lock lock(mutex_);
    requireLoaded();
    // Must be read before the new audio raises samplesReceived_. Without an explicit choice, the
    // timeline reset receives true only if nothing was streamed since the last stream reset;
    // enrolment leaves both counters alone, so enrolling and then processing a recording still
    // counts as fresh.
    const bool fresh = samplesReceived_ == 0 && chunksProcessed_ == 0;
    timeline_->reset(keepingEnrolledSpeakers.value_or(fresh));
    buffer_.clear();
    // Has to be cleared before addAudioUnlocked, which would otherwise drop the samples of a run
    // that follows a finalized session.
    sessionFinalized_ = false;
    addAudioUnlocked(samples, sourceSampleRate);
    // Taken before padding: 50 samples are padded to 80, and the callback reports 40 of 50, then
    // min(80, 50) = 50 of 50.
    const auto total = static_cast<std::int64_t>(buffer_.size());
    // Pad the last chunk with silence so that every sample is heard; progress counts input samples only.
    buffer_.resize((buffer_.size() + kSamplesPerChunk - 1) / kSamplesPerChunk * kSamplesPerChunk, 0.0f);
    processUnlocked([&](std::int64_t done, std::int64_t, std::int64_t chunks) {
        if (progressCallback)
            progressCallback(std::min(done, total), total, chunks);
    });
    if (finalizeOnCompletion)
        timeline_->finalize();
    return timeline_;
}

std::shared_ptr<DiarizerTimeline> FakeDiarizer::processComplete(const std::filesystem::path &audioFile,
                                                                std::optional<bool> keepingEnrolledSpeakers,
                                                                bool finalizeOnCompletion,
                                                                const ProgressCallback &progressCallback) {
    // The file is read without the lock, which the span overload takes itself. Up to three
    // trailing bytes that do not fill a float end the loop and are discarded.
    std::ifstream file(audioFile, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot open " + audioFile.string());
    std::vector<float> samples;
    float sample;
    while (file.read(reinterpret_cast<char *>(&sample), sizeof sample))
        samples.push_back(sample);
    return processComplete(samples, std::nullopt, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

void FakeDiarizer::reset() {
    Lock lock(mutex_);
    resetStreamUnlocked();
    timeline_->reset(false);
}

// The caller holds mutex_. loaded_ is left as it is, so reset keeps the diarizer usable while
// cleanup clears the flag separately.
void FakeDiarizer::resetStreamUnlocked() {
    buffer_.clear();
    samplesReceived_ = 0;
    chunksProcessed_ = 0;
    sessionFinalized_ = false;
}

void FakeDiarizer::cleanup() {
    Lock lock(mutex_);
    loaded_ = false;
    resetStreamUnlocked();
    timeline_->reset(false);
}

std::shared_ptr<DiarizerSpeaker> FakeDiarizer::enrollSpeaker(std::span<const float> audio,
                                                             std::optional<double> sourceSampleRate,
                                                             std::optional<std::string> name,
                                                             bool overwritingAssignedSpeakerName) {
    Lock lock(mutex_);
    requireLoaded();
    // This comes before the checks below, so a call that ends in nullptr may already have reset
    // the timeline.
    if (timeline_->hasSegments())
        timeline_->reset(true);
    const auto samples = resampled(audio, sourceSampleRate);
    if (static_cast<std::int64_t>(samples.size()) < kSamplesPerChunk)
        return nullptr;
    const auto predictions = predict(samples);
    std::vector<std::int64_t> speechFrames(kSlots, 0);
    // Predictions are frame-major, so i % kSlots is the slot.
    for (std::size_t i = 0; i < predictions.size(); ++i)
        speechFrames[i % kSlots] += predictions[i] > 0.5f ? 1 : 0;
    // max_element returns the first maximum, so with two speech frames in each slot, slot 0 wins.
    const auto loudest = std::max_element(speechFrames.begin(), speechFrames.end());
    if (*loudest == 0)
        return nullptr;
    const std::int64_t slot = loudest - speechFrames.begin();
    const auto speakers = timeline_->speakers();
    const auto existing = speakers.find(slot);
    // A slot that already has a name is refused unless overwriting is allowed; an unnamed speaker
    // may be updated.
    if (existing != speakers.end() && existing->second->name() && !overwritingAssignedSpeakerName)
        return nullptr;
    auto speaker = timeline_->upsertSpeaker(std::move(name), slot);
    timeline_->reset(true);
    return speaker;
}

std::optional<DiarizerTimelineUpdate> FakeDiarizer::finalizeSession() {
    Lock lock(mutex_);
    requireLoaded();
    // A repeated call returns nullopt and does not finalize the timeline again.
    if (sessionFinalized_)
        return std::nullopt;
    sessionFinalized_ = true;
    std::optional<DiarizerTimelineUpdate> last;
    if (!buffer_.empty()) {
        buffer_.resize(static_cast<std::size_t>(kSamplesPerChunk), 0.0f);
        last = processUnlocked();
    }
    timeline_->finalize();
    return last;
}

// Reads loaded_ without locking, so the caller must already hold mutex_.
void FakeDiarizer::requireLoaded() const {
    if (!loaded_)
        throw std::logic_error("The fake diarizer is not initialized");
}

} // namespace sonvale::testing
