/*
 * Drives streaming speaker diarization: audio is queued in a session, cut into chunks, run through
 * the model, and the predictions are added to a timeline. All processing goes through flush, which
 * empties the session's ready chunks; finishing first queues silence so that the last real audio
 * comes through. A counter of the frames fed so far decides how many warm-up frames each chunk
 * carries, so it has to be reset along with the session. Enrollment runs a voice sample down the
 * same path and rolls back session, timeline and counter if no speaker comes out of it. Calls that
 * need a model throw notInitialized until one is set.
 */
#include "Sonvale/Diarizer/LSEEND/LSEENDDiarizer.hpp"

#include "Sonvale/Diarizer/DiarizerTimeline.hpp"
#include "Sonvale/Diarizer/LSEEND/LSEENDError.hpp"
#include "Sonvale/Diarizer/LSEEND/LSEENDFeatureProvider.hpp"
#include "Sonvale/Diarizer/LSEEND/LSEENDInput.hpp"
#include "Sonvale/Diarizer/LSEEND/LSEENDModel.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace sonvale {

namespace {

// Stands in until a model supplies the real speaker count and frame duration. It lets the timeline
// exist from construction on, so methods such as numFramesProcessed and reset can use it without a
// null check.
DiarizerTimelineConfig placeholderConfig() {
    return DiarizerTimelineConfig::defaultConfig(1, 0.1f);
}

const LSEENDModel &required(const std::shared_ptr<LSEENDModel> &model) {
    if (!model)
        throw LSEENDError::notInitialized();
    return *model;
}

// Only the two values fixed by the model are overwritten; the caller's other settings pass
// through, even when a later model replaces the first.
DiarizerTimelineConfig configFor(const LSEENDModel &model, DiarizerTimelineConfig config) {
    config.numSpeakers = model.metadata().maxSpeakers;
    config.frameDurationSeconds = model.metadata().frameDurationSeconds;
    return config;
}

// The slot whose segments carried the most activity: free slots win over occupied ones, a strictly
// higher score wins among slots of the same kind, and equal scores keep the lower slot.
std::int64_t chooseSlot(const std::map<std::int64_t, float> &scores, const std::set<std::int64_t> &occupied) {
    // Needs at least one score, since begin() of an empty map cannot be read. tryEnrollment makes
    // sure of that by requiring a finalized segment.
    auto chosen = scores.begin();
    for (auto candidate = std::next(scores.begin()); candidate != scores.end(); ++candidate) {
        const bool higher = candidate->second > chosen->second;
        const bool chosenOccupied = occupied.count(chosen->first) != 0;
        // With scores 40, 18 and 25 for slots 0, 1 and 2 and slot 0 occupied, slot 1 replaces slot
        // 0 because it is free, and slot 2 then replaces slot 1 because 25 is higher. An occupied
        // slot can only be the answer when each scored slot is occupied.
        bool replace;
        if (occupied.empty())
            replace = higher;
        else if (occupied.count(candidate->first) == 0)
            replace = chosenOccupied || higher;
        else
            replace = chosenOccupied && higher;
        if (replace)
            chosen = candidate;
    }
    return chosen->first;
}

} // namespace

LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig.value_or(placeholderConfig())), logger_("LSEENDDiarizer") {
    timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
}

LSEENDDiarizer::LSEENDDiarizer(std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> timelineConfig)
    : model_(std::move(model)),
      timelineConfig_(configFor(required(model_), timelineConfig.value_or(DiarizerTimelineConfig{}))),
      logger_("LSEENDDiarizer") {
    session_ = std::make_unique<LSEENDFeatureProvider>(model_->metadata());
    timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
    const auto &metadata = model_->metadata();
    targetSampleRate_ = metadata.sampleRate;
    // Frames per second as the inverse of the frame length: 0.1 seconds gives about 10.
    modelFrameHz_ = 1.0 / static_cast<double>(metadata.frameDurationSeconds);
    numSpeakers_ = metadata.maxSpeakers;
    isAvailable_ = true;
}

LSEENDDiarizer::LSEENDDiarizer(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                               std::optional<DiarizerTimelineConfig> timelineConfig)
    : LSEENDDiarizer(LSEENDModel::loadFromHuggingFace(variant, stepSize), std::move(timelineConfig)) {}

LSEENDDiarizer::~LSEENDDiarizer() = default;

void LSEENDDiarizer::initialize(std::shared_ptr<LSEENDModel> model) {
    // Built before any member changes, so a null model or a failing session constructor leaves the
    // diarizer as it was.
    auto session = std::make_unique<LSEENDFeatureProvider>(required(model).metadata());
    model_ = std::move(model);
    session_ = std::move(session);
    timelineConfig_ = configFor(*model_, timelineConfig_);
    // A new object rather than a reset: a timeline handed out earlier by processComplete stays
    // with its holder and no longer follows this diarizer.
    timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
    const auto &metadata = model_->metadata();
    targetSampleRate_ = metadata.sampleRate;
    modelFrameHz_ = 1.0 / static_cast<double>(metadata.frameDurationSeconds);
    numSpeakers_ = metadata.maxSpeakers;
    isAvailable_ = true;
    session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
}

void LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                const std::optional<std::filesystem::path> &cacheDirectory,
                                platform::ml::MLComputeUnits computeUnits,
                                const DownloadProgressHandler &progressHandler) {
    // The model is fully loaded before the other overload touches any member, so a failed download
    // leaves the current model in use.
    initialize(LSEENDModel::loadFromHuggingFace(variant, stepSize, cacheDirectory, computeUnits, progressHandler));
}

std::int64_t LSEENDDiarizer::readyChunks() const {
    return session_ ? session_->readyChunks() : 0;
}

std::int64_t LSEENDDiarizer::numFramesProcessed() const {
    return timeline_->numFinalizedFrames();
}

void LSEENDDiarizer::requireSession() const {
    if (!session_ || !model_)
        throw LSEENDError::notInitialized();
}

void LSEENDDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    // Comes before the session check, so empty audio is accepted even without a model. In
    // process(samples) the missing model is then reported by flush.
    if (samples.empty())
        return;
    if (!session_)
        throw LSEENDError::notInitialized();
    session_->enqueueAudio(samples, sourceSampleRate, true);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process() {
    return flush(true);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate) {
    addAudio(samples, sourceSampleRate);
    return process();
}

// Runs each ready chunk and adds the results to the timeline in one go, so the caller gets a
// single update however many chunks there were, or none if no chunk was ready. If predict throws,
// the timeline has not been touched. With `recordFrames` off, chunks keep the warm-up they were
// emitted with and the frame counter stands still.
std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::flush(bool recordFrames, const ProgressCallback &progress) {
    requireSession();
    const auto &metadata = model_->metadata();
    const std::int64_t chunkSize = metadata.chunkSize;
    const std::int64_t samplesPerChunk = session_->samplesPerChunk();
    const std::int64_t ready = session_->readyChunks();
    // Taken before the loop consumes the chunks, so the progress callback measures against the
    // amount that was ready at the start.
    const std::int64_t total = ready * samplesPerChunk;

    std::vector<float> predictions;
    predictions.reserve(static_cast<std::size_t>(ready * metadata.maxSpeakers * chunkSize));
    std::int64_t chunks = 0;
    while (LSEENDInput *input = session_->emitNextChunk()) {
        if (recordFrames) {
            // The part of the convolution delay that is still ahead, limited to this chunk. With a
            // delay of 9 and chunks of 5 frames, the first three chunks get 5, 4 and 0.
            const std::int64_t warmup = std::clamp<std::int64_t>(metadata.convDelay - framesFedToModel_, 0, chunkSize);
            input->setWarmupFrames(static_cast<int>(warmup));
            framesFedToModel_ += chunkSize;
        }
        const std::vector<float> values = model_->predict(*input);
        predictions.insert(predictions.end(), values.begin(), values.end());
        ++chunks;
        if (progress)
            progress(chunks * samplesPerChunk, total, chunks);
    }
    if (predictions.empty())
        return std::nullopt;
    return timeline_->addPredictions(std::move(predictions), {});
}

// Without `finalizeOnCompletion` only the chunks that are already complete are run, and the
// session stays open for more audio. The update from flush is dropped here; the results are read
// from the timeline.
void LSEENDDiarizer::finish(bool finalizeOnCompletion, const ProgressCallback &progress) {
    if (!session_)
        throw LSEENDError::notInitialized();
    // The silence has to be queued before flush, so that audio still waiting for its right context
    // turns into ready chunks. The timeline is closed last, once those predictions are in.
    if (finalizeOnCompletion)
        session_->drainRightContextWithSilence(true);
    flush(true, progress);
    if (finalizeOnCompletion) {
        timeline_->finalize();
        finalized_ = true;
    }
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::finalizeSession() {
    // Makes a repeated call harmless: without it, another stretch of silence would be queued and
    // run. The flag is cleared again by initialize, reset, cleanup and restartSession.
    if (finalized_)
        return std::nullopt;
    if (!session_)
        throw LSEENDError::notInitialized();
    session_->drainRightContextWithSilence(true);
    auto update = flush(true);
    timeline_->finalize();
    finalized_ = true;
    return update;
}

// Uses session_ without a check, so both processComplete overloads call requireSession first.
void LSEENDDiarizer::restartSession(bool keepingSpeakers) {
    session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    timeline_->reset(keepingSpeakers);
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  const ProgressCallback &progressCallback) {
    requireSession();
    // By default, speakers are kept only if the timeline has no segments. That is the state right
    // after an enrollment, whereas segments point to an earlier recording whose speakers should
    // not carry over. The question is answered before the restart clears the timeline.
    restartSession(keepingEnrolledSpeakers.value_or(!timeline_->hasSegments()));
    addAudio(samples, sourceSampleRate);
    finish(finalizeOnCompletion, progressCallback);
    return timeline_;
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(const std::filesystem::path &audioFile,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  const ProgressCallback &progressCallback) {
    requireSession();
    restartSession(keepingEnrolledSpeakers.value_or(!timeline_->hasSegments()));
    session_->enqueueAudioFile(audioFile);
    finish(finalizeOnCompletion, progressCallback);
    return timeline_;
}

// Works without a model too, and drops enrolled speakers as well, unlike a restart that keeps
// them.
void LSEENDDiarizer::reset() {
    if (session_)
        session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    timeline_->reset(false);
}

void LSEENDDiarizer::cleanup() {
    if (session_)
        session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    // The timeline and its configuration stay, so earlier results remain readable and a later
    // initialize starts from the same settings.
    model_.reset();
    session_.reset();
    modelFrameHz_.reset();
    numSpeakers_.reset();
    targetSampleRate_.reset();
    isAvailable_ = false;
}

std::shared_ptr<DiarizerSpeaker> LSEENDDiarizer::enrollSpeaker(std::span<const float> audio,
                                                               std::optional<double> sourceSampleRate,
                                                               std::optional<std::string> name,
                                                               bool overwritingAssignedSpeakerName) {
    if (!session_)
        throw LSEENDError::notInitialized();
    return tryEnrollment(audio, sourceSampleRate, name, overwritingAssignedSpeakerName);
}

std::shared_ptr<DiarizerSpeaker> LSEENDDiarizer::tryEnrollment(std::span<const float> audio,
                                                               std::optional<double> sourceSampleRate,
                                                               const std::optional<std::string> &name,
                                                               bool overwriting) {
    // All three parts of the state are captured before any audio is moved, because even the flush
    // of earlier audio below changes them.
    auto frontEndSnapshot = session_->takeSnapshot();
    const auto timelineSnapshot = timeline_->takeSnapshot();
    const std::int64_t framesBefore = framesFedToModel_;
    // Can run only once, since it moves the session snapshot away. Each failing path calls it a
    // single time and then leaves the method.
    const auto undo = [&] {
        session_->rollback(std::move(frontEndSnapshot), false);
        timeline_->rollback(timelineSnapshot, false);
        framesFedToModel_ = framesBefore;
    };
    if (timeline_->hasSegments())
        logger_.warning("Enrolling speaker mid session. The timeline will be reset if successful.");

    std::optional<DiarizerTimelineUpdate> update;
    std::set<std::int64_t> occupied;
    try {
        // The audio queued before the sample is heard out first, so that it does not count for the voice.
        session_->drainRightContextWithSilence(true);
        flush(true);
        // Collected after the flush, because the earlier audio may have brought in new speakers.
        // Without a name, each known speaker's slot counts as occupied. With a name, only slots of
        // named speakers do, so a speaker heard before but still unnamed can receive it.
        for (const auto &[slot, speaker] : timeline_->speakers())
            if (!name || speaker->name())
                occupied.insert(slot);
        session_->enqueueAudio(audio, sourceSampleRate, false);
        session_->drainRightContextWithSilence(true);
        // The enrollment frames are not counted, so they do not use up the warm-up of the
        // recording.
        update = flush(false);
    } catch (...) {
        undo();
        throw;
    }
    // No completed segment means that no voice was made out in the sample. Returning here also
    // guarantees that the scores below are not empty.
    if (!update || update->finalizedSegments.empty()) {
        undo();
        return nullptr;
    }

    std::map<std::int64_t, float> scores;
    // Weighs activity by length and adds up per slot: 0.8 over 50 frames scores 40 and beats 0.9
    // over 20 frames, which scores 18. A short burst in another slot therefore does not win.
    const auto score = [&scores](const std::vector<DiarizerSegment> &segments) {
        for (const auto &segment : segments)
            scores[segment.speakerIndex] +=
                segment.activity * static_cast<float>(segment.endFrame - segment.startFrame);
    };
    score(update->finalizedSegments);
    score(update->tentativeSegments);
    const std::int64_t slot = chooseSlot(scores, occupied);

    // An occupied slot is accepted only when there is no name to set or when the caller allows
    // overwriting. Otherwise the sample matched a speaker who already has a name, and the attempt
    // is undone.
    if (!name || overwriting || occupied.count(slot) == 0) {
        if (auto speaker = timeline_->upsertSpeaker(name, slot)) {
            // On success nothing is rolled back: the session goes on from the state the sample
            // left, while the timeline starts over with its speakers kept. The counter returns to
            // 0, so the next chunks are given the full warm-up again.
            timeline_->reset(true);
            framesFedToModel_ = 0;
            return speaker;
        }
    }
    // Reached when the slot may not be renamed or when upsertSpeaker returned no speaker; the null
    // result tells the caller that nobody was enrolled.
    undo();
    return nullptr;
}

} // namespace sonvale
