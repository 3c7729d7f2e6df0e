/*
 * Turns frame-by-frame speaker predictions into segments with one hysteresis detector per slot.
 * Each chunk is run in two passes: the finalized frames advance the stored detector state and the
 * frame cursor, then the tentative frames run on a copy of that state, so the next chunk can
 * replace them. Segments are reported in the returned update and, if configured, stored in the
 * slot's speaker. Public methods take the timeline's lock, and the helpers they share expect it to
 * be held already. Frame numbers are absolute, counted from the last reset, even after old
 * predictions have been trimmed.
 */
#include "Sonvale/Diarizer/DiarizerTimeline.hpp"

#include "Sonvale/Diarizer/DiarizerTimelineError.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace sonvale {
namespace {

using Scratch = DiarizerTimeline::SegmentScratch;

// NaN cannot be mistaken for a probability, but it also compares unequal to itself, so callers
// have to test for it with std::isnan.
constexpr float kNotStored = std::numeric_limits<float>::quiet_NaN();

// Runs inside the constructor's initializer list, so a bad count ends construction. Later code
// divides by numSpeakers and relies on it being at least 1.
const DiarizerTimelineConfig &checkedConfig(const DiarizerTimelineConfig &config) {
    if (config.numSpeakers < 1)
        throw DiarizerTimelineError::invalidSpeakerCount(config.numSpeakers);
    return config;
}

// Frame counts of one detection pass, fixed by the configuration.
struct RunRules {
    explicit RunRules(const DiarizerTimelineConfig &config)
        : config(config), activity(evaluationFunction(config.activityType)),
          padding(config.onsetPadFrames + config.offsetPadFrames), minimumPaddedRun(padding + config.minFramesOn) {}

    // Held by reference, so the rules must not outlive the configuration they were built from.
    const DiarizerTimelineConfig &config;
    DiarizerActivityFunction activity;
    std::int64_t padding;
    // A padded run (or pending segment) shorter than this came from a run below minFramesOn.
    std::int64_t minimumPaddedRun;
};

// Accepts the run that just ended into the pending segment. startFrame is left alone, so a bridged
// segment spans the gap, while the sums count only its active frames.
void commitRun(Scratch &scratch, std::int64_t paddedEnd) {
    scratch.activeFrameCount += scratch.unmergedActiveFrameCount;
    scratch.activitySum += scratch.unmergedActivitySum;
    scratch.endFrame = paddedEnd;
    scratch.hasSegment = true;
}

// Called once a pending segment has been emitted, so that its activity does not leak into the mean
// of the next one.
void clearPendingActivity(Scratch &scratch) {
    scratch.activitySum = 0.0f;
    scratch.activeFrameCount = 0;
}

// One frame of one slot's hysteresis detector. `emitPending` is called when a new run starts too far
// from the pending segment to be bridged to it.
template <typename EmitPending>
void advance(Scratch &scratch, std::int64_t frame, float prediction, const RunRules &rules, EmitPending &&emitPending) {
    const DiarizerTimelineConfig &config = rules.config;
    if (scratch.speaking) {
        // NaN fails the comparison and ends the run.
        if (prediction >= config.offsetThreshold) {
            scratch.unmergedActiveFrameCount += 1;
            scratch.unmergedActivitySum += rules.activity(prediction);
            return;
        }
        scratch.speaking = false;
        // The padded length is compared with a padded minimum, which comes down to the raw run
        // length. With onset pad 2, offset pad 3 and minFramesOn 4, a run over frames 10 to 12
        // ends at frame 13: 13 + 3 = 16 is below 8 + 9 = 17, so its 3 frames are dropped.
        const std::int64_t paddedEnd = frame + config.offsetPadFrames;
        if (paddedEnd < scratch.unmergedStartFrame + rules.minimumPaddedRun)
            // Too short: drop the run but keep a pending segment it had joined.
            scratch.hasSegment = scratch.endFrame >= scratch.startFrame + rules.minimumPaddedRun;
        else
            commitRun(scratch, paddedEnd);
        return;
    }
    // Starting needs a value strictly above the onset threshold, while staying active needs only
    // the offset threshold. Written as a negation so that a NaN does not start a run.
    if (!(prediction > config.onsetThreshold))
        return;
    scratch.speaking = true;
    const std::int64_t paddedStart = frame - config.onsetPadFrames;
    scratch.unmergedStartFrame = paddedStart;
    // The run's own sums stay apart from the pending segment's until commitRun(), so a run that
    // proves too short can be dropped without a trace.
    scratch.unmergedActiveFrameCount = 1;
    scratch.unmergedActivitySum = rules.activity(prediction);
    if (!scratch.hasSegment) {
        scratch.startFrame = paddedStart;
        return;
    }
    // Cleared while a run is open; the end of the run sets it again, either by committing the run
    // or by finding the pending segment still valid.
    scratch.hasSegment = false;
    // With minFramesOff 5 and a pending segment ending at 20, a run whose padded start is 25 is
    // bridged, and one starting at 26 makes the pending segment go out.
    if (scratch.endFrame + config.minFramesOff < paddedStart) {
        emitPending(scratch);
        clearPendingActivity(scratch);
        scratch.startFrame = paddedStart;
    }
    // Otherwise the gap is bridged: the run joins the pending segment, which keeps its start and sums.
}

} // namespace

DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config)
    : config_(checkedConfig(config)), scratches_(static_cast<std::size_t>(config_.numSpeakers)) {}

// Predictions and detector state are restored in either case, the speakers only when segments are
// stored. The speakers get new identities, so they are not the objects the snapshot was taken
// from.
DiarizerTimeline::DiarizerTimeline(const Snapshot &snapshot, DiarizerTimelineConfig config)
    : DiarizerTimeline(std::move(config)) {
    restoreState(snapshot);
    if (!config_.storeSegments)
        return;
    for (const auto &[slot, speakerSnapshot] : snapshot.speakers)
        speakers_.emplace(slot, std::make_shared<DiarizerSpeaker>(speakerSnapshot));
}

DiarizerTimeline::DiarizerTimeline(const ConfiguredSnapshot &configured)
    : DiarizerTimeline(configured.snapshot, configured.config) {}

DiarizerTimeline::DiarizerTimeline(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                                   DiarizerTimelineConfig config, bool isComplete)
    : DiarizerTimeline(std::move(config)) {
    // The update is discarded here; the result is read from the timeline itself.
    rebuild(std::move(finalizedPredictions), std::move(tentativePredictions), false, isComplete);
}

DiarizerTimeline::DiarizerTimeline(std::vector<float> allPredictions, DiarizerTimelineConfig config, bool isComplete)
    : DiarizerTimeline(std::move(allPredictions), {}, std::move(config), isComplete) {}

std::vector<float> DiarizerTimeline::finalizedPredictions() const {
    Lock lock(mutex_);
    return {finalizedPredictions_.begin(), finalizedPredictions_.end()};
}

std::vector<float> DiarizerTimeline::tentativePredictions() const {
    Lock lock(mutex_);
    return tentativePredictions_;
}

// Counts the frames finalized since the last reset, which can be more than are still stored when a
// cap is set.
std::int64_t DiarizerTimeline::numFinalizedFrames() const {
    Lock lock(mutex_);
    return finalizedCursorFrame_;
}

std::int64_t DiarizerTimeline::numTentativeFrames() const {
    Lock lock(mutex_);
    return framesIn(tentativePredictions_.size());
}

std::int64_t DiarizerTimeline::numFrames() const {
    Lock lock(mutex_);
    return finalizedCursorFrame_ + framesIn(tentativePredictions_.size());
}

// Copies the map but not the speakers: the pointers lead to the live objects, which later chunks
// go on changing.
DiarizerTimeline::Speakers DiarizerTimeline::speakers() const {
    Lock lock(mutex_);
    return speakers_;
}

bool DiarizerTimeline::hasSegments() const {
    Lock lock(mutex_);
    return std::any_of(speakers_.begin(), speakers_.end(),
                       [](const auto &entry) { return entry.second->hasSegments(); });
}

float DiarizerTimeline::finalizedDuration() const {
    Lock lock(mutex_);
    return config_.frameDurationSeconds * static_cast<float>(finalizedCursorFrame_);
}

float DiarizerTimeline::tentativeDuration() const {
    Lock lock(mutex_);
    return config_.frameDurationSeconds * static_cast<float>(framesIn(tentativePredictions_.size()));
}

float DiarizerTimeline::duration() const {
    Lock lock(mutex_);
    return config_.frameDurationSeconds *
           static_cast<float>(finalizedCursorFrame_ + framesIn(tentativePredictions_.size()));
}

// The start frame is read and the chunk added under one lock, so no other chunk can move the
// cursor in between. Counts are rounded down to whole frames; a remainder is rejected when the
// chunk is verified.
DiarizerTimelineUpdate DiarizerTimeline::addPredictions(std::vector<float> finalizedPredictions,
                                                        std::vector<float> tentativePredictions) {
    Lock lock(mutex_);
    const std::int64_t finalizedFrames = framesIn(finalizedPredictions.size());
    const std::int64_t tentativeFrames = framesIn(tentativePredictions.size());
    return addChunkUnlocked(DiarizerChunkResult(finalizedCursorFrame_, std::move(finalizedPredictions), finalizedFrames,
                                                std::move(tentativePredictions), tentativeFrames));
}

DiarizerTimelineUpdate DiarizerTimeline::addChunk(const DiarizerChunkResult &chunk) {
    Lock lock(mutex_);
    return addChunkUnlocked(chunk);
}

// Needs the lock held. Detection takes the number of frames from the arrays, while the cursor
// moves by the chunk's own finalizedFrameCount, so the two have to agree for later frame numbers
// to be right. The chunk's startFrame does not place the frames; the cursor does.
DiarizerTimelineUpdate DiarizerTimeline::addChunkUnlocked(const DiarizerChunkResult &chunk) {
    // Checked before anything changes, so a misaligned chunk leaves the timeline as it was.
    verifyPredictionCounts(chunk.finalizedPredictions.size(), chunk.tentativePredictions.size());
    // An unset cap also compares unequal to 0, so without a cap the predictions are stored.
    if (config_.maxStoredFrames != 0) {
        finalizedPredictions_.insert(finalizedPredictions_.end(), chunk.finalizedPredictions.begin(),
                                     chunk.finalizedPredictions.end());
        trimPredictions();
    }
    tentativePredictions_ = chunk.tentativePredictions;
    // Must come before detection, which appends the new tentative segments. The capacity is kept
    // because the lists are about to be refilled.
    for (const auto &[slot, speaker] : speakers_)
        speaker->clearTentative(true);

    DiarizerTimelineUpdate update{{}, {}, chunk};
    updateSegments(chunk.finalizedPredictions, true, false, update.finalizedSegments, update.tentativeSegments);
    // Moved between the passes so that tentative frames are numbered after the finalized ones:
    // with the cursor at 100 and 10 finalized frames, the first tentative frame is 110.
    finalizedCursorFrame_ += chunk.finalizedFrameCount;
    updateSegments(tentativePredictions_, false, true, update.finalizedSegments, update.tentativeSegments);
    return update;
}

void DiarizerTimeline::finalize() {
    Lock lock(mutex_);
    finalizeUnlocked();
}

void DiarizerTimeline::finalizeUnlocked() {
    finalizedPredictions_.insert(finalizedPredictions_.end(), tentativePredictions_.begin(),
                                 tentativePredictions_.end());
    // Has to come before the clear below, after which the count would be 0.
    finalizedCursorFrame_ += framesIn(tentativePredictions_.size());
    tentativePredictions_.clear();
    for (const auto &[slot, speaker] : speakers_)
        speaker->finalize();
    trimPredictions();
}

void DiarizerTimeline::resetKeepingSpeakersWhere(const SpeakerPredicate &predicate) {
    Lock lock(mutex_);
    clearPredictionsUnlocked();
    // Speakers are judged and removed before the reset, so the predicate sees their segments, and
    // it runs with the timeline's lock held.
    std::erase_if(speakers_, [&](const auto &entry) { return !predicate(*entry.second); });
    for (const auto &[slot, speaker] : speakers_)
        speaker->reset();
}

void DiarizerTimeline::reset(bool keepingSpeakers) {
    Lock lock(mutex_);
    resetUnlocked(keepingSpeakers);
}

void DiarizerTimeline::resetUnlocked(bool keepingSpeakers) {
    clearPredictionsUnlocked();
    if (!keepingSpeakers) {
        // Callers may still hold the removed speakers; they keep their segments.
        speakers_.clear();
        return;
    }
    for (const auto &[slot, speaker] : speakers_)
        speaker->reset();
}

// The scratches go together with the cursor because they hold absolute frame numbers, which would
// mean nothing once counting restarts at 0.
void DiarizerTimeline::clearPredictionsUnlocked() {
    finalizedPredictions_.clear();
    tentativePredictions_.clear();
    finalizedCursorFrame_ = 0;
    scratches_.assign(static_cast<std::size_t>(config_.numSpeakers), SegmentScratch{});
}

// Verifies first, so misaligned input throws before the old content is lost. The two passes then
// run as for a chunk, starting at frame 0. With isComplete, 30 finalized and 5 tentative frames
// leave the cursor at 35, while the update still lists the two parts separately.
DiarizerTimelineUpdate DiarizerTimeline::rebuild(std::vector<float> finalizedPredictions,
                                                 std::vector<float> tentativePredictions, bool keepingSpeakers,
                                                 bool isComplete) {
    Lock lock(mutex_);
    verifyPredictionCounts(finalizedPredictions.size(), tentativePredictions.size());
    resetUnlocked(keepingSpeakers);
    finalizedPredictions_.assign(finalizedPredictions.begin(), finalizedPredictions.end());
    tentativePredictions_ = tentativePredictions;

    const std::int64_t finalizedFrames = framesIn(finalizedPredictions.size());
    const std::int64_t tentativeFrames = framesIn(tentativePredictions.size());
    DiarizerTimelineUpdate update{{}, {}, {}};
    updateSegments(finalizedPredictions, true, false, update.finalizedSegments, update.tentativeSegments);
    finalizedCursorFrame_ = finalizedFrames;
    updateSegments(tentativePredictions, false, true, update.finalizedSegments, update.tentativeSegments);
    if (isComplete)
        finalizeUnlocked();
    else
        trimPredictions();
    // Moved out last, because the detection passes read these vectors.
    update.chunkResult = DiarizerChunkResult(0, std::move(finalizedPredictions), finalizedFrames,
                                             std::move(tentativePredictions), tentativeFrames);
    return update;
}

// Speakers are restored in place, so callers holding them see the old state return. A slot that
// has no speaker now is not refilled from the snapshot. With keepingSpeakers, current names and
// speakers added since the snapshot stay.
void DiarizerTimeline::rollback(const Snapshot &snapshot, bool keepingSpeakers) {
    Lock lock(mutex_);
    restoreState(snapshot);
    for (const auto &[slot, speakerSnapshot] : snapshot.speakers) {
        const auto current = speakers_.find(slot);
        if (current != speakers_.end())
            current->second->rollback(speakerSnapshot, keepingSpeakers);
    }
    if (!keepingSpeakers)
        std::erase_if(speakers_, [&](const auto &entry) { return !snapshot.speakers.contains(entry.first); });
}

void DiarizerTimeline::restoreState(const Snapshot &snapshot) {
    finalizedPredictions_.assign(snapshot.finalizedPredictions.begin(), snapshot.finalizedPredictions.end());
    tentativePredictions_ = snapshot.tentativePredictions;
    // Taken from the saved count and not from the array size, which is smaller once predictions
    // have been trimmed.
    finalizedCursorFrame_ = snapshot.numFinalizedFrames;
    // Detection indexes the scratches by slot: a snapshot of another slot count must not leave gaps.
    scratches_ = snapshot.scratches;
    scratches_.resize(static_cast<std::size_t>(config_.numSpeakers));
}

// The timeline's lock is held throughout, so no chunk can land between copying the speakers and
// copying the predictions and detector state they belong to.
DiarizerTimeline::Snapshot DiarizerTimeline::takeSnapshot() const {
    Lock lock(mutex_);
    Snapshot snapshot;
    for (const auto &[slot, speaker] : speakers_)
        snapshot.speakers.emplace(slot, speaker->takeSnapshot());
    snapshot.finalizedPredictions.assign(finalizedPredictions_.begin(), finalizedPredictions_.end());
    snapshot.tentativePredictions = tentativePredictions_;
    snapshot.numFinalizedFrames = finalizedCursorFrame_;
    snapshot.scratches = scratches_;
    return snapshot;
}

// Renames the speaker already in the slot, clearing its name when none is given, or creates one.
// Returns null for an index outside the slots, or when no index is given and no slot is free.
std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::optional<std::string> named,
                                                                 std::optional<std::int64_t> atIndex) {
    Lock lock(mutex_);
    const auto slot = slotFor(atIndex);
    if (!slot)
        return nullptr;
    // operator[] inserts an empty pointer for a free slot, which is filled in below.
    auto &speaker = speakers_[*slot];
    if (speaker)
        speaker->rename(std::move(named));
    else
        speaker = std::make_shared<DiarizerSpeaker>(platform::Uuid::random(), *slot, std::move(named));
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                                 std::optional<std::int64_t> atIndex,
                                                                 bool transferCurrentSegment) {
    if (!speaker)
        return nullptr;
    Lock lock(mutex_);
    const auto slot = slotFor(atIndex);
    if (!slot)
        return nullptr;
    SegmentScratch &scratch = scratches_[static_cast<std::size_t>(*slot)];
    const auto previous = speakers_.find(*slot);
    if (!transferCurrentSegment) {
        // The detector starts over from silence, so an open run or pending segment of the previous
        // speaker does not reach the new one.
        scratch = SegmentScratch{};
    } else if (scratch.speaking && previous != speakers_.end()) {
        // The start includes a bridged pending segment. For an open run starting at 40, a last
        // segment [40, 55) belongs to it and moves to the new speaker, while [10, 30) stays with
        // the previous one.
        const std::int64_t runStart = scratch.startFrame;
        auto current = previous->second->popLastIf(
            [runStart](const DiarizerSegment &segment) { return segment.startFrame >= runStart; });
        if (current)
            speaker->append(std::move(*current));
    }
    speaker->reassign(*slot);
    speakers_[*slot] = speaker;
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::removeSpeaker(std::int64_t atIndex, bool clearCurrentSegment) {
    Lock lock(mutex_);
    if (!isSlot(atIndex))
        return nullptr;
    // Happens even if the slot has no speaker. Without it the detector carries on, and the next
    // segment stored for this slot creates a new speaker there.
    if (clearCurrentSegment)
        scratches_[static_cast<std::size_t>(atIndex)] = SegmentScratch{};
    const auto entry = speakers_.find(atIndex);
    if (entry == speakers_.end())
        return nullptr;
    // Taken out before the erase, which destroys the map entry; the caller receives the speaker
    // with its segments.
    auto removed = std::move(entry->second);
    speakers_.erase(entry);
    return removed;
}

float DiarizerTimeline::probability(std::int64_t speaker, std::int64_t frame) const {
    Lock lock(mutex_);
    const std::int64_t storedFrames = framesIn(finalizedPredictions_.size());
    if (!isSlot(speaker) || frame >= finalizedCursorFrame_ || frame < finalizedCursorFrame_ - storedFrames)
        return kNotStored;
    // Indexed from the back, because trimming removes frames at the front. With 4 slots, the
    // cursor at 100 and 50 stored frames, slot 1 at frame 98 is value 200 - 8 + 1 = 193, and
    // frames below 50 are gone.
    const std::int64_t framesBack = finalizedCursorFrame_ - frame;
    const auto count = static_cast<std::int64_t>(finalizedPredictions_.size());
    return finalizedPredictions_[static_cast<std::size_t>(count - framesBack * config_.numSpeakers + speaker)];
}

float DiarizerTimeline::tentativeProbability(std::int64_t speaker, std::int64_t frame) const {
    Lock lock(mutex_);
    if (!isSlot(speaker) || frame < finalizedCursorFrame_ ||
        frame - finalizedCursorFrame_ >= framesIn(tentativePredictions_.size()))
        return kNotStored;
    // Tentative frames begin at the cursor: with the cursor at 100 and 4 slots, slot 1 at frame
    // 102 is value 2 * 4 + 1 = 9.
    const std::int64_t offset = (frame - finalizedCursorFrame_) * config_.numSpeakers;
    return tentativePredictions_[static_cast<std::size_t>(offset + speaker)];
}

// Runs the detectors over predictions that start at the cursor, so the cursor must not move until
// the pass is done. Emitted segments go to the output lists and, if configured, to the speakers.
void DiarizerTimeline::updateSegments(std::span<const float> predictions, bool isFinalized, bool addTrailingTentative,
                                      Segments &finalizedOut, Segments &tentativeOut) {
    // An empty tentative pass still goes on, since a run left open by the finalized frames has to
    // be shown as a tentative segment.
    if (predictions.empty() && !addTrailingTentative)
        return;
    const RunRules rules(config_);
    const std::int64_t n = config_.numSpeakers;
    const std::int64_t frames = framesIn(predictions.size());
    const std::int64_t endFrame = finalizedCursorFrame_ + frames;
    // A pending segment ending at or after the horizon may still be bridged to a run of the next chunk.
    const std::int64_t horizon = endFrame - config_.minFramesOff - rules.padding;

    for (std::int64_t slot = 0; slot < n; ++slot) {
        // A working copy; the finalized pass alone writes it back.
        SegmentScratch scratch = scratches_[static_cast<std::size_t>(slot)];
        const auto emitPending = [&](const SegmentScratch &pending) {
            emitSegment(pending, slot, isFinalized, finalizedOut, tentativeOut);
        };
        // Predictions are frame-major: with 4 slots, slot 2 at frame 3 is value 3 * 4 + 2 = 14.
        for (std::int64_t i = 0; i < frames; ++i)
            advance(scratch, finalizedCursorFrame_ + i, predictions[static_cast<std::size_t>(i * n + slot)], rules,
                    emitPending);

        if (isFinalized) {
            // With endFrame 150, minFramesOff 5 and pads of 2 and 2 the horizon is 141: a pending
            // segment ending at 140 goes out now, and one ending at 141 waits in the scratch for
            // the next chunk.
            if (scratch.hasSegment && scratch.endFrame < horizon) {
                emitPending(scratch);
                clearPendingActivity(scratch);
                scratch.hasSegment = false;
            }
            scratches_[static_cast<std::size_t>(slot)] = scratch;
            continue;
        }
        // Tentative frames never move the detector state: the working copy is dropped.
        if (scratch.hasSegment)
            emitPending(scratch);
        // Does not repeat the segment emitted above, because hasSegment is cleared for as long as
        // a run is open.
        if (scratch.speaking && addTrailingTentative)
            emitTrailingSegment(scratch, slot, endFrame + config_.offsetPadFrames, rules.minimumPaddedRun, finalizedOut,
                                tentativeOut);
    }
}

// The open run as a tentative segment ending at the padded end of the frames seen so far. A run still
// below the minimum length that had joined a pending segment shows the pending segment as it stands.
void DiarizerTimeline::emitTrailingSegment(SegmentScratch scratch, std::int64_t slot, std::int64_t paddedEnd,
                                           std::int64_t minimumPaddedRun, Segments &finalizedOut,
                                           Segments &tentativeOut) {
    // Measured from the start of the whole segment, so a lone run that is still too short shows
    // nothing: without padding and with minFramesOn 4, a run from frame 10 appears once frame 13
    // has been seen.
    if (paddedEnd < scratch.startFrame + minimumPaddedRun)
        return;
    // Commits into the by-value copy, so the open run stays open in the stored detector state.
    if (paddedEnd >= scratch.unmergedStartFrame + minimumPaddedRun)
        commitRun(scratch, paddedEnd);
    emitSegment(scratch, slot, false, finalizedOut, tentativeOut);
}

void DiarizerTimeline::emitSegment(const SegmentScratch &scratch, std::int64_t slot, bool isFinalized,
                                   Segments &finalizedOut, Segments &tentativeOut) {
    // Mean over the active frames; padding and bridged gaps add to the segment's length but not to
    // this count.
    const float activity =
        scratch.activeFrameCount >= 1 ? scratch.activitySum / static_cast<float>(scratch.activeFrameCount) : 0.0f;
    DiarizerSegment segment(slot, scratch.startFrame, scratch.endFrame, isFinalized, config_.frameDurationSeconds,
                            activity);
    // With storage off no speaker is created, and the segment reaches the caller through the
    // output lists alone.
    if (config_.storeSegments) {
        auto &speaker = speakers_[slot];
        if (!speaker)
            speaker = std::make_shared<DiarizerSpeaker>(platform::Uuid::random(), slot);
        // The speaker gets a copy with the same id as the segment reported below, so the two can
        // be matched.
        speaker->append(segment);
    }
    (isFinalized ? finalizedOut : tentativeOut).push_back(std::move(segment));
}

void DiarizerTimeline::trimPredictions() {
    if (!config_.maxStoredFrames)
        return;
    // A negative cap keeps nothing, like a cap of 0.
    const std::int64_t maxFrames = std::max<std::int64_t>(*config_.maxStoredFrames, 0);
    // Compared in frames first, so that a huge cap cannot overflow when scaled by the slot count.
    if (maxFrames > framesIn(finalizedPredictions_.size()))
        return;
    // With 4 slots, a cap of 100 and 120 stored frames, 480 - 400 = 80 values go, which are the 20
    // oldest frames. The cursor does not change.
    const auto surplus = static_cast<std::int64_t>(finalizedPredictions_.size()) - maxFrames * config_.numSpeakers;
    finalizedPredictions_.erase(finalizedPredictions_.begin(), finalizedPredictions_.begin() + surplus);
}

// Values must come in whole frames: 10 values for 4 slots leave a remainder of 2 and throw, while
// an empty array passes.
void DiarizerTimeline::verifyPredictionCounts(std::size_t finalizedCount, std::size_t tentativeCount) const {
    const auto n = static_cast<std::size_t>(config_.numSpeakers);
    if (finalizedCount % n != 0)
        throw DiarizerTimelineError::misalignedFinalizedPredictions(static_cast<std::int64_t>(finalizedCount),
                                                                    config_.numSpeakers);
    if (tentativeCount % n != 0)
        throw DiarizerTimelineError::misalignedTentativePredictions(static_cast<std::int64_t>(tentativeCount),
                                                                    config_.numSpeakers);
}

// A given index is accepted even if occupied, and is not redirected when out of range. Without
// one, the lowest free slot is taken.
std::optional<std::int64_t> DiarizerTimeline::slotFor(std::optional<std::int64_t> atIndex) const {
    if (atIndex)
        return isSlot(*atIndex) ? atIndex : std::nullopt;
    for (std::int64_t slot = 0; slot < config_.numSpeakers; ++slot)
        if (!speakers_.contains(slot))
            return slot;
    return std::nullopt;
}

// Rounds down, so an incomplete last frame is not counted.
std::int64_t DiarizerTimeline::framesIn(std::size_t predictionCount) const {
    return static_cast<std::int64_t>(predictionCount) / config_.numSpeakers;
}

} // namespace sonvale
