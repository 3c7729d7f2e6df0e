/*
 * Keeps one speaker's name, slot and two segment lists behind a mutex. New segments go to the list
 * that is asked for or that their own flag selects; finalize() moves the tentative ones over, and
 * snapshots carry the whole state out and back in. Methods lock once and then work on the fields
 * or on helpers that take no lock, because locking the same mutex twice in one thread is not
 * allowed.
 */
#include "Sonvale/Diarizer/DiarizerSpeaker.hpp"

#include <utility>

namespace sonvale {
namespace {

using Segments = std::vector<DiarizerSegment>;

float totalDuration(const Segments &segments) {
    float seconds = 0.0f;
    for (const auto &segment : segments)
        seconds += segment.duration();
    return seconds;
}

// A plain sum without merging: [0, 10) and [5, 15) count as 20 frames, although they cover 15.
std::int64_t totalFrames(const Segments &segments) {
    std::int64_t frames = 0;
    for (const auto &segment : segments)
        frames += segment.length();
    return frames;
}

// Needs the caller to hold the speaker's lock. An empty list gives no segment, since back() on an
// empty vector is undefined.
std::optional<DiarizerSegment> popBack(Segments &segments) {
    if (segments.empty())
        return std::nullopt;
    // Taken out before pop_back(), which destroys the element.
    DiarizerSegment last = std::move(segments.back());
    segments.pop_back();
    return last;
}

} // namespace

DiarizerSpeaker::DiarizerSpeaker(platform::Uuid id, std::int64_t index, std::optional<std::string> name)
    : id_(id), name_(std::move(name)), index_(index) {}

// Takes no lock, because no other thread can reach the object while it is being constructed.
DiarizerSpeaker::DiarizerSpeaker(const Snapshot &snapshot)
    : id_(platform::Uuid::random()), name_(snapshot.name), index_(snapshot.index),
      finalizedSegments_(snapshot.finalizedSegments), tentativeSegments_(snapshot.tentativeSegments) {}

std::optional<std::string> DiarizerSpeaker::name() const {
    Lock lock(mutex_);
    return name_;
}

std::int64_t DiarizerSpeaker::index() const {
    Lock lock(mutex_);
    return index_;
}

// The copy is made under the lock, so the caller can walk it while the timeline goes on appending.
std::vector<DiarizerSegment> DiarizerSpeaker::finalizedSegments() const {
    Lock lock(mutex_);
    return finalizedSegments_;
}

std::vector<DiarizerSegment> DiarizerSpeaker::tentativeSegments() const {
    Lock lock(mutex_);
    return tentativeSegments_;
}

// Replaces the list as given; the isFinalized flags of the segments are not looked at.
void DiarizerSpeaker::setFinalizedSegments(std::vector<DiarizerSegment> segments) {
    Lock lock(mutex_);
    finalizedSegments_ = std::move(segments);
}

void DiarizerSpeaker::setTentativeSegments(std::vector<DiarizerSegment> segments) {
    Lock lock(mutex_);
    tentativeSegments_ = std::move(segments);
}

std::string DiarizerSpeaker::description() const {
    Lock lock(mutex_);
    // Reads the fields directly, since calling name() or index() here would lock the mutex a
    // second time.
    return name_ ? *name_ : "Speaker " + std::to_string(index_);
}

bool DiarizerSpeaker::hasSegments() const {
    Lock lock(mutex_);
    return !finalizedSegments_.empty() || !tentativeSegments_.empty();
}

std::int64_t DiarizerSpeaker::segmentCount() const {
    Lock lock(mutex_);
    return static_cast<std::int64_t>(tentativeSegments_.size() + finalizedSegments_.size());
}

std::int64_t DiarizerSpeaker::finalizedSegmentCount() const {
    Lock lock(mutex_);
    return static_cast<std::int64_t>(finalizedSegments_.size());
}

std::int64_t DiarizerSpeaker::tentativeSegmentCount() const {
    Lock lock(mutex_);
    return static_cast<std::int64_t>(tentativeSegments_.size());
}

std::optional<DiarizerSegment> DiarizerSpeaker::lastSegment() const {
    Lock lock(mutex_);
    if (!tentativeSegments_.empty())
        return tentativeSegments_.back();
    if (!finalizedSegments_.empty())
        return finalizedSegments_.back();
    return std::nullopt;
}

float DiarizerSpeaker::speechDuration() const {
    Lock lock(mutex_);
    // Both lists are summed under one lock, so a concurrent finalize() cannot make a segment count
    // twice or drop out.
    return totalDuration(finalizedSegments_) + totalDuration(tentativeSegments_);
}

float DiarizerSpeaker::finalizedSpeechDuration() const {
    Lock lock(mutex_);
    return totalDuration(finalizedSegments_);
}

float DiarizerSpeaker::tentativeSpeechDuration() const {
    Lock lock(mutex_);
    return totalDuration(tentativeSegments_);
}

std::int64_t DiarizerSpeaker::numSpeechFrames() const {
    Lock lock(mutex_);
    return totalFrames(finalizedSegments_) + totalFrames(tentativeSegments_);
}

std::int64_t DiarizerSpeaker::numFinalizedSpeechFrames() const {
    Lock lock(mutex_);
    return totalFrames(finalizedSegments_);
}

std::int64_t DiarizerSpeaker::numTentativeSpeechFrames() const {
    Lock lock(mutex_);
    return totalFrames(tentativeSegments_);
}

void DiarizerSpeaker::rename(std::optional<std::string> name) {
    Lock lock(mutex_);
    name_ = std::move(name);
}

void DiarizerSpeaker::reassign(std::int64_t toSlot) {
    Lock lock(mutex_);
    // Changes the speaker's slot only; segments already stored keep the speakerIndex they were
    // made with.
    index_ = toSlot;
}

void DiarizerSpeaker::finalize() {
    Lock lock(mutex_);
    // The segments keep their own isFinalized flag, so from here on the list they are in, not the
    // flag, tells their state.
    finalizedSegments_.insert(finalizedSegments_.end(), tentativeSegments_.begin(), tentativeSegments_.end());
    tentativeSegments_.clear();
}

void DiarizerSpeaker::reset() {
    Lock lock(mutex_);
    finalizedSegments_.clear();
    tentativeSegments_.clear();
}

void DiarizerSpeaker::rollback(const Snapshot &snapshot, bool keepingName) {
    Lock lock(mutex_);
    index_ = snapshot.index;
    finalizedSegments_ = snapshot.finalizedSegments;
    tentativeSegments_ = snapshot.tentativeSegments;
    if (!keepingName)
        name_ = snapshot.name;
}

DiarizerSpeaker::Snapshot DiarizerSpeaker::takeSnapshot() const {
    Lock lock(mutex_);
    // Copied under a single lock. Separate getter calls could have a finalize() between them and
    // show the same segment in both lists.
    return Snapshot{name_, index_, finalizedSegments_, tentativeSegments_};
}

// clear() leaves the buffer allocated for the next refill; swapping with an empty temporary
// releases it.
void DiarizerSpeaker::clearTentative(bool keepingCapacity) {
    Lock lock(mutex_);
    if (keepingCapacity)
        tentativeSegments_.clear();
    else
        Segments().swap(tentativeSegments_);
}

void DiarizerSpeaker::appendTentative(DiarizerSegment segment) {
    Lock lock(mutex_);
    tentativeSegments_.push_back(std::move(segment));
}

void DiarizerSpeaker::appendFinalized(DiarizerSegment segment) {
    Lock lock(mutex_);
    finalizedSegments_.push_back(std::move(segment));
}

// The list is chosen from the flag before the segment is moved into it, as the object expression
// of a call is evaluated before its arguments.
void DiarizerSpeaker::append(DiarizerSegment segment) {
    Lock lock(mutex_);
    (segment.isFinalized ? finalizedSegments_ : tentativeSegments_).push_back(std::move(segment));
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastTentative() {
    Lock lock(mutex_);
    return popBack(tentativeSegments_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastFinalized() {
    Lock lock(mutex_);
    return popBack(finalizedSegments_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLast(bool fromFinalized) {
    Lock lock(mutex_);
    return popBack(fromFinalized ? finalizedSegments_ : tentativeSegments_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLast() {
    Lock lock(mutex_);
    return popBack(candidateListUnlocked());
}

// Test and removal happen under one lock, so the segment removed is the one the predicate judged.
std::optional<DiarizerSegment>
DiarizerSpeaker::popLastIf(const std::function<bool(const DiarizerSegment &)> &predicate) {
    Lock lock(mutex_);
    Segments &candidates = candidateListUnlocked();
    if (candidates.empty())
        return std::nullopt;
    const DiarizerSegment candidate = candidates.back();
    if (!predicate(candidate))
        return std::nullopt;
    return popBack(candidates);
}

// Needs the lock held, and the reference is good only while it is. With both lists empty it yields
// the empty finalized list, from which popBack() returns nothing.
std::vector<DiarizerSegment> &DiarizerSpeaker::candidateListUnlocked() {
    return tentativeSegments_.empty() ? finalizedSegments_ : tentativeSegments_;
}

} // namespace sonvale
