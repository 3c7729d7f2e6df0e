#pragma once

#include "Sonvale/Diarizer/DiarizerSegment.hpp"
#include "platform/core/Uuid.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sonvale {

// One speaker slot of a diarizer timeline with its finalized and tentative segments. Callers read it
// from any thread while the timeline writes to it, so every member takes the speaker's own lock (not
// re-entrant). The timeline takes it only while holding its own lock, and a speaker never calls back
// into its timeline.
class DiarizerSpeaker {
public:
    // A copy of a speaker's state without its identity.
    struct Snapshot {
        std::optional<std::string> name;
        std::int64_t index = 0;
        std::vector<DiarizerSegment> finalizedSegments;
        std::vector<DiarizerSegment> tentativeSegments;
    };

    DiarizerSpeaker(platform::Uuid id, std::int64_t index, std::optional<std::string> name = std::nullopt);
    // A speaker with a new identity and the snapshot's name, slot and segments.
    explicit DiarizerSpeaker(const Snapshot &snapshot);
    DiarizerSpeaker(const DiarizerSpeaker &) = delete;
    DiarizerSpeaker &operator=(const DiarizerSpeaker &) = delete;

    const platform::Uuid &id() const noexcept { return id_; }
    std::optional<std::string> name() const;
    std::int64_t index() const;
    std::vector<DiarizerSegment> finalizedSegments() const;
    std::vector<DiarizerSegment> tentativeSegments() const;
    void setFinalizedSegments(std::vector<DiarizerSegment> segments);
    void setTentativeSegments(std::vector<DiarizerSegment> segments);

    // The name, or "Speaker 3" for an unnamed speaker in slot 3.
    std::string description() const;
    bool hasSegments() const;
    std::int64_t segmentCount() const;
    std::int64_t finalizedSegmentCount() const;
    std::int64_t tentativeSegmentCount() const;
    // The last tentative segment, else the last finalized one.
    std::optional<DiarizerSegment> lastSegment() const;
    float speechDuration() const;
    float finalizedSpeechDuration() const;
    float tentativeSpeechDuration() const;
    std::int64_t numSpeechFrames() const;
    std::int64_t numFinalizedSpeechFrames() const;
    std::int64_t numTentativeSpeechFrames() const;

    // Sets or, with no name, clears the name.
    void rename(std::optional<std::string> name);
    void reassign(std::int64_t toSlot);
    // Moves the tentative segments, unaltered and in order, to the end of the finalized list.
    void finalize();
    // Empties both lists; name and slot stay.
    void reset();
    // Takes the snapshot's slot and segments, and its name unless `keepingName`; the identity stays.
    void rollback(const Snapshot &snapshot, bool keepingName);
    Snapshot takeSnapshot() const;
    void clearTentative(bool keepingCapacity);

    void appendTentative(DiarizerSegment segment);
    void appendFinalized(DiarizerSegment segment);
    // Appends to the finalized or tentative list according to the segment's own state.
    void append(DiarizerSegment segment);

    std::optional<DiarizerSegment> popLastTentative();
    std::optional<DiarizerSegment> popLastFinalized();
    std::optional<DiarizerSegment> popLast(bool fromFinalized);
    // The last tentative segment, else the last finalized one.
    std::optional<DiarizerSegment> popLast();
    // Removes the segment popLast() would remove only when `predicate` accepts a copy of it. The predicate
    // runs under the speaker's lock and must not call this speaker; an exception from it removes nothing
    // and reaches the caller.
    std::optional<DiarizerSegment> popLastIf(const std::function<bool(const DiarizerSegment &)> &predicate);

private:
    using Lock = std::lock_guard<std::mutex>;

    std::vector<DiarizerSegment> &candidateListUnlocked();

    mutable std::mutex mutex_;
    const platform::Uuid id_;
    std::optional<std::string> name_;
    std::int64_t index_;
    std::vector<DiarizerSegment> finalizedSegments_;
    std::vector<DiarizerSegment> tentativeSegments_;
};

} // namespace sonvale
