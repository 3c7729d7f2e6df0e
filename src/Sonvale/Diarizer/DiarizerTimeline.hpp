#pragma once

#include "Sonvale/Diarizer/DiarizerSpeaker.hpp"
#include "Sonvale/Diarizer/DiarizerTimelineConfig.hpp"
#include "Sonvale/Diarizer/DiarizerTimelineUpdate.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sonvale {

// Turns a diarizer's per-frame speaker predictions, chunk by chunk, into finalized and tentative speaker
// segments, one DiarizerSpeaker per slot that spoke or was named. A diarizer writes into it while callers
// read it from other threads: one lock (not re-entrant) guards everything but the configuration. Lock
// order: the diarizer's own lock, then the timeline's, then one speaker's at a time.
class DiarizerTimeline {
public:
    static constexpr std::int64_t kNoFrame = std::numeric_limits<std::int64_t>::min();

    // The resumable detector state of one slot. Only finalized frames move it, so each finalized frame is
    // scanned once and tentative frames are always evaluated from the last finalized state.
    struct SegmentScratch {
        bool speaking = false;
        // A pending segment is held and no run is open.
        bool hasSegment = false;
        // Start of the pending segment, or of the open run when nothing is pending.
        std::int64_t startFrame = kNoFrame;
        // Padded end of the pending segment.
        std::int64_t endFrame = kNoFrame;
        float activitySum = 0.0f;
        std::int64_t activeFrameCount = 0;
        // Padded start of the open run, and its activity before it joins the pending segment.
        std::int64_t unmergedStartFrame = kNoFrame;
        float unmergedActivitySum = 0.0f;
        std::int64_t unmergedActiveFrameCount = 0;

        bool operator==(const SegmentScratch &) const = default;
    };

    struct Snapshot {
        std::map<std::int64_t, DiarizerSpeaker::Snapshot> speakers;
        std::vector<float> finalizedPredictions;
        std::vector<float> tentativePredictions;
        std::int64_t numFinalizedFrames = 0;
        std::vector<SegmentScratch> scratches;
    };

    struct ConfiguredSnapshot {
        DiarizerTimelineConfig config;
        Snapshot snapshot;
    };

    // Choices of which speakers survive a reset, for callers that offer them.
    enum class KeptOnReset { nothing, namedSpeakers, allSpeakers, speakersWithoutSegments, speakersWithSegments };

    using Speakers = std::map<std::int64_t, std::shared_ptr<DiarizerSpeaker>>;
    using SpeakerPredicate = std::function<bool(const DiarizerSpeaker &)>;

    // Every constructor throws DiarizerTimelineError for a configuration with fewer than one slot.
    explicit DiarizerTimeline(DiarizerTimelineConfig config);
    // The snapshot's predictions, cursor and detector state; its speakers (with new identities) only
    // when the configuration stores segments.
    DiarizerTimeline(const Snapshot &snapshot, DiarizerTimelineConfig config);
    explicit DiarizerTimeline(const ConfiguredSnapshot &configured);
    // A timeline rebuilt from whole prediction arrays; throws DiarizerTimelineError for misaligned arrays.
    DiarizerTimeline(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                     DiarizerTimelineConfig config, bool isComplete);
    DiarizerTimeline(std::vector<float> allPredictions, DiarizerTimelineConfig config, bool isComplete);
    DiarizerTimeline(const DiarizerTimeline &) = delete;
    DiarizerTimeline &operator=(const DiarizerTimeline &) = delete;

    const DiarizerTimelineConfig &config() const noexcept { return config_; }
    std::int64_t speakerCapacity() const noexcept { return config_.numSpeakers; }

    std::vector<float> finalizedPredictions() const;
    std::vector<float> tentativePredictions() const;
    std::int64_t numFinalizedFrames() const;
    std::int64_t numTentativeFrames() const;
    std::int64_t numFrames() const;
    // The slot map; the speaker objects are shared with the timeline.
    Speakers speakers() const;
    bool hasSegments() const;
    float finalizedDuration() const;
    float tentativeDuration() const;
    float duration() const;

    // Adds frame-major predictions at the timeline's cursor. Throws DiarizerTimelineError, changing
    // nothing, when an array's length is not a multiple of the slot count.
    DiarizerTimelineUpdate addPredictions(std::vector<float> finalizedPredictions,
                                          std::vector<float> tentativePredictions);
    // The same for a prepared chunk; its predictions are placed at the timeline's cursor, whatever its
    // startFrame says, and the cursor advances by its finalizedFrameCount.
    DiarizerTimelineUpdate addChunk(const DiarizerChunkResult &chunk);
    // Ends a stream: tentative frames and segments become finalized as they stand.
    void finalize();
    // Clears predictions, cursor and detector state, keeping the speakers the predicate accepts (with
    // emptied segment lists). The predicate runs under the timeline's lock and must not call it.
    void resetKeepingSpeakersWhere(const SpeakerPredicate &predicate);
    void reset(bool keepingSpeakers);
    // Replaces everything with the segments of whole prediction arrays, counted from frame 0.
    DiarizerTimelineUpdate rebuild(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                                   bool keepingSpeakers, bool isComplete);
    // Restores predictions, cursor and detector state, and the state of the current speakers whose slots
    // the snapshot holds. Without `keepingSpeakers` their names are restored too and speakers in other
    // slots are dropped.
    void rollback(const Snapshot &snapshot, bool keepingSpeakers);
    Snapshot takeSnapshot() const;

    // Names the speaker of a slot (the first free slot when none is given), creating it when needed.
    // Returns null for a slot out of range or when no slot is free.
    std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::optional<std::string> named,
                                                   std::optional<std::int64_t> atIndex);
    // Places `speaker` in a slot, replacing any speaker there. With `transferCurrentSegment` the segment of
    // the run in progress moves from the replaced speaker to the new one and the run continues; otherwise
    // the slot's detector starts over. Returns null for a slot out of range or when no slot is free.
    std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                   std::optional<std::int64_t> atIndex, bool transferCurrentSegment);
    // Removes and returns the speaker of a slot (null when empty or out of range).
    std::shared_ptr<DiarizerSpeaker> removeSpeaker(std::int64_t atIndex, bool clearCurrentSegment);

    // The stored raw finalized prediction of a slot at an absolute frame; NaN when not stored.
    float probability(std::int64_t speaker, std::int64_t frame) const;
    // The current tentative raw prediction of a slot at an absolute frame; NaN outside the tentative frames.
    float tentativeProbability(std::int64_t speaker, std::int64_t frame) const;

private:
    using Lock = std::lock_guard<std::mutex>;
    using Segments = std::vector<DiarizerSegment>;

    DiarizerTimelineUpdate addChunkUnlocked(const DiarizerChunkResult &chunk);
    void finalizeUnlocked();
    void resetUnlocked(bool keepingSpeakers);
    void clearPredictionsUnlocked();
    void updateSegments(std::span<const float> predictions, bool isFinalized, bool addTrailingTentative,
                        Segments &finalizedOut, Segments &tentativeOut);
    void emitTrailingSegment(SegmentScratch scratch, std::int64_t slot, std::int64_t paddedEnd,
                             std::int64_t minimumPaddedRun, Segments &finalizedOut, Segments &tentativeOut);
    void emitSegment(const SegmentScratch &scratch, std::int64_t slot, bool isFinalized, Segments &finalizedOut,
                     Segments &tentativeOut);
    void trimPredictions();
    void verifyPredictionCounts(std::size_t finalizedCount, std::size_t tentativeCount) const;
    std::optional<std::int64_t> slotFor(std::optional<std::int64_t> atIndex) const;
    bool isSlot(std::int64_t index) const { return index >= 0 && index < config_.numSpeakers; }
    std::int64_t framesIn(std::size_t predictionCount) const;
    void restoreState(const Snapshot &snapshot);

    mutable std::mutex mutex_;
    const DiarizerTimelineConfig config_;
    Speakers speakers_;
    // A deque, so that trimming to maxStoredFrames drops old frames without moving the kept ones.
    std::deque<float> finalizedPredictions_;
    std::vector<float> tentativePredictions_;
    std::int64_t finalizedCursorFrame_ = 0;
    std::vector<SegmentScratch> scratches_;
};

} // namespace sonvale
