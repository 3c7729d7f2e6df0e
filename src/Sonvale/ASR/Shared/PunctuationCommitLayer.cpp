/*
 * Turns a stream of partial transcripts into committed text and a replaceable ghost tail, moving
 * text from one to the other at a punctuation mark, on request or after a quiet period. An
 * operation takes the re-entrant lock, invalidates the pending debounce timer, changes the two
 * strings, then builds an update and hands it to the callback while still holding the lock. Only a
 * partial without a mark starts a new timer. That timer carries the generation number current at
 * its start, and its commit goes ahead only if the number still matches.
 */
#include "Sonvale/ASR/Shared/PunctuationCommitLayer.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "platform/text/Unicode.hpp"

#include <cmath>
#include <exception>
#include <limits>

namespace sonvale {
namespace text = platform::text;

namespace {

// 2^63 nanoseconds: the first count that no longer fits a signed 64-bit integer.
constexpr double kNanosecondLimit = 9223372036854775808.0;

// The range check comes before the cast because converting a double that does not fit the integer
// type is undefined behaviour. For example, 0.3 s becomes 300,000,000 ns, while 1e10 s gives 1e19,
// above the limit, and becomes the maximum.
std::chrono::nanoseconds clampedNanoseconds(double seconds) {
    if (!(seconds > 0)) // negative, zero or NaN
        return std::chrono::nanoseconds(0);
    const double nanoseconds = seconds * 1e9;
    if (nanoseconds >= kNanosecondLimit)
        return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds)); // truncates toward zero
}

// Applies the same bounds as clampedNanoseconds, so the timeout reported in seconds agrees with
// the one waited for, except that fractions of a nanosecond are kept.
double clampedSeconds(double seconds) {
    if (!(seconds > 0))
        return 0.0;
    if (seconds * 1e9 >= kNanosecondLimit)
        return static_cast<double>(std::chrono::nanoseconds::max().count()) / 1e9;
    return seconds;
}

// Marks get the same repair and composition as incoming text, so the lookup can be a plain string
// comparison. Marks that are canonically equivalent collapse into one entry.
std::set<std::string> composedMarks(const std::set<std::string> &marks) {
    std::set<std::string> composed;
    for (const auto &mark : marks)
        composed.insert(text::canonicallyComposed(text::repairedUtf8(mark)));
    return composed;
}

// Compares the wait with the time left before the clock's maximum, since adding first could
// overflow when the timeout was clamped to the largest count.
DebounceClock::TimePoint saturatingDeadline(DebounceClock::TimePoint now, std::chrono::nanoseconds wait) {
    if (wait > DebounceClock::TimePoint::max() - now)
        return DebounceClock::TimePoint::max();
    return now + wait;
}

const AppLogger &punctuationLogger() {
    static const AppLogger instance("PunctuationCommitLayer");
    return instance;
}

// Where the last punctuation mark of a text is.
struct MarkPosition {
    size_t end;       // just after the mark
    size_t ghost;     // first character after the whitespace that follows the mark, or the text's end
    std::string mark; // as configured
};

} // namespace

// The private Passkey keeps outside code from constructing a layer directly, so it is owned by a
// shared_ptr, which weak_from_this needs when a timer starts.
std::shared_ptr<PunctuationCommitLayer>
PunctuationCommitLayer::make(double debounceTimeout, std::set<std::string> punctuationMarks, bool commitOnTimeout,
                             std::shared_ptr<DebounceClock> clock, std::uint64_t firstGeneration) {
    return std::make_shared<PunctuationCommitLayer>(Passkey{}, debounceTimeout, std::move(punctuationMarks),
                                                    commitOnTimeout, std::move(clock), firstGeneration);
}

PunctuationCommitLayer::PunctuationCommitLayer(Passkey, double debounceTimeout, std::set<std::string> punctuationMarks,
                                               bool commitOnTimeout, std::shared_ptr<DebounceClock> clock,
                                               std::uint64_t firstGeneration)
    : debounceTimeout_(clampedSeconds(debounceTimeout)), debounceNanoseconds_(clampedNanoseconds(debounceTimeout)),
      punctuationMarks_(composedMarks(punctuationMarks)), commitOnTimeout_(commitOnTimeout),
      debounceGeneration_(firstGeneration), timer_(clock ? std::move(clock) : DebounceClock::system()) {}

std::uint64_t PunctuationCommitLayer::debounceGeneration() const {
    std::lock_guard lock(mutex_);
    return debounceGeneration_;
}

CommitLayerUpdate PunctuationCommitLayer::processPartialText(std::string_view partial) {
    std::lock_guard lock(mutex_);
    invalidateDebounce();
    const auto text = text::repairedUtf8(partial);

    std::optional<MarkPosition> found;
    if (!punctuationMarks_.empty()) {
        const auto offsets = text::characterOffsets(text);
        const auto characterEnd = [&](size_t i) { return i + 1 < offsets.size() ? offsets[i + 1] : text.size(); };
        const auto character = [&](size_t i) {
            return std::string_view(text).substr(offsets[i], characterEnd(i) - offsets[i]);
        };
        // Searches backwards so the last mark wins; earlier marks are committed along with the
        // text before it. In "Hi. yo" the mark is character 2, giving end 3 and ghost 4.
        for (size_t i = offsets.size(); i-- > 0 && !found;) {
            auto composed = text::canonicallyComposed(character(i));
            if (!punctuationMarks_.contains(composed))
                continue;
            size_t next = i + 1;
            while (next < offsets.size() && text::isWhitespace(character(next)))
                ++next;
            found =
                MarkPosition{characterEnd(i), next < offsets.size() ? offsets[next] : text.size(), std::move(composed)};
        }
    }

    if (!found) {
        ghostText_ = text;
        // Invalidates a second time, so this path advances the generation by two. A timer that
        // expires at once still waits for the lock until this operation, callback included, has
        // finished.
        startDebounceTimer();
        const auto update = makeUpdate(std::nullopt);
        deliver(update);
        return update;
    }
    // "Hi. yo" commits "Hi. " and leaves "yo"; "a.b" has no whitespace to keep, so it commits "a.
    // " and leaves "b". The earlier ghost text is replaced, not joined.
    const auto separator = found->ghost > found->end ? text.substr(found->end, found->ghost - found->end) : " ";
    committedText_ += text.substr(0, found->end);
    committedText_ += separator;
    ghostText_ = text.substr(found->ghost);
    const auto update = makeUpdate(CommitReason::punctuation(std::move(found->mark)));
    deliver(update);
    return update;
}

CommitLayerUpdate PunctuationCommitLayer::processEOU() {
    return commitOnRequest(CommitReason::endOfUtterance());
}

CommitLayerUpdate PunctuationCommitLayer::manualCommit() {
    return commitOnRequest(CommitReason::manualCommit());
}

// The generation keeps counting rather than restarting, so a timer from before the reset cannot
// match it.
void PunctuationCommitLayer::reset() {
    std::lock_guard lock(mutex_);
    invalidateDebounce();
    committedText_.clear();
    ghostText_.clear();
    deliver(makeUpdate(std::nullopt));
}

// A pending timer is left running, and its commit will go to the new callback.
void PunctuationCommitLayer::setUpdateCallback(UpdateCallback callback) {
    std::lock_guard lock(mutex_);
    updateCallback_ = callback ? std::make_shared<const UpdateCallback>(std::move(callback)) : nullptr;
}

CommitLayerUpdate PunctuationCommitLayer::commitOnRequest(CommitReason reason) {
    std::lock_guard lock(mutex_);
    invalidateDebounce();
    // With an empty ghost text, joining could still append a blank to the committed text.
    if (!ghostText_.empty())
        joinGhostText();
    const auto update = makeUpdate(std::move(reason));
    deliver(update);
    return update;
}

// The stop request alone is not enough: a timer task may already be past its stop check and
// waiting for the lock. Advancing the generation makes that commit do nothing.
void PunctuationCommitLayer::invalidateDebounce() {
    if (debounceTask_) {
        debounceTask_->request_stop();
        debounceTask_.reset();
    }
    ++debounceGeneration_; // unsigned: wraps from the largest value to 0
}

void PunctuationCommitLayer::startDebounceTimer() {
    invalidateDebounce();
    const auto deadline = saturatingDeadline(timer_.clock()->now(), debounceNanoseconds_);
    // The weak pointer keeps a pending timer from extending the layer's life. The generation is
    // captured after the invalidation above, so it is this timer's own number.
    debounceTask_ = timer_.start(deadline, [layer = weak_from_this(), generation = debounceGeneration_,
                                            commitOnTimeout = commitOnTimeout_](const std::stop_token &cancelled) {
        const auto self = layer.lock();
        if (!self || !commitOnTimeout || cancelled.stop_requested())
            return;
        try {
            self->commitAfterTimeout(generation);
        } catch (const std::exception &error) {
            // Nobody waits for a timer's commit, so a failing update callback can only be reported.
            punctuationLogger().error(std::string("Debounce commit failed: ") + error.what());
        } catch (...) {
            punctuationLogger().error("Debounce commit failed");
        }
    });
}

void PunctuationCommitLayer::commitAfterTimeout(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    // A later operation may have invalidated this timer while its commit waited for the lock.
    if (debounceGeneration_ == generation)
        commitGhostText(CommitReason::debounceTimeout());
}

// Unlike commitOnRequest, this sends no update when there is nothing to commit.
void PunctuationCommitLayer::commitGhostText(const CommitReason &reason) {
    if (ghostText_.empty())
        return;
    joinGhostText();
    deliver(makeUpdate(reason));
}

// Callers check that the ghost text is not empty. "Hello" and "there" become "Hello there", while
// "Hi. " already ends in whitespace and gets no second blank.
void PunctuationCommitLayer::joinGhostText() {
    if (!committedText_.empty() && !text::isWhitespace(text::lastCharacter(committedText_)))
        committedText_ += ' ';
    committedText_ += ghostText_;
    ghostText_.clear();
}

CommitLayerUpdate PunctuationCommitLayer::makeUpdate(std::optional<CommitReason> reason) const {
    return CommitLayerUpdate{committedText_, ghostText_, committedText_ + ghostText_, std::move(reason),
                             std::chrono::system_clock::now()};
}

// Runs under the caller's lock, after the texts have changed, so an exception from the callback
// leaves the commit in place and reaches the operation's caller, or the timer task's handlers.
void PunctuationCommitLayer::deliver(const CommitLayerUpdate &update) const {
    // A copy, so that a callback that replaces itself keeps running on a live function.
    const auto callback = updateCallback_;
    if (callback)
        (*callback)(update);
}

} // namespace sonvale
