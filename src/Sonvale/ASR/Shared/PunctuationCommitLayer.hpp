#pragma once

#include "Sonvale/ASR/Shared/CommitLayerUpdate.hpp"
#include "Sonvale/ASR/Shared/DebounceTimer.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

namespace sonvale {

// Splits the partial results of a streaming recognizer into committed text, which only grows, and
// ghost text, the tentative tail that the next partial result replaces. Text is committed at the last
// punctuation mark of a partial result, after a debounce timeout without a new partial result (when
// so configured), at an end of utterance, or on request.
//
// Operations run one at a time; the lock is re-entrant, so an update callback may call the layer again
// (the nested operation completes before the outer one returns). Every operation except
// setUpdateCallback first invalidates the pending debounce timer, so a timer started earlier can never
// commit afterwards. The layer lives in a shared_ptr; a pending timer refers to it weakly, and releasing
// the layer stops the timer without a commit.
//
// Characters are user-perceived characters; marks match canonically equivalent characters; whitespace is
// the Unicode White_Space property. Text that is not valid UTF-8 is repaired with U+FFFD.
class PunctuationCommitLayer : public std::enable_shared_from_this<PunctuationCommitLayer> {
    struct Passkey {};

public:
    using UpdateCallback = std::function<void(const CommitLayerUpdate &)>;

    // `debounceTimeout` is in seconds and is clamped here, because only a finite, non-negative count of
    // nanoseconds can be waited for: a negative or NaN timeout becomes 0, and +infinity or anything
    // beyond the largest 64-bit nanosecond count becomes that count (about 292 years). Each mark is one
    // character. `clock` defaults to the machine's monotonic clock; `firstGeneration` is where the
    // timer's generation counter starts (0 in use; a test can start it near its wrap).
    static std::shared_ptr<PunctuationCommitLayer> make(double debounceTimeout, std::set<std::string> punctuationMarks,
                                                        bool commitOnTimeout,
                                                        std::shared_ptr<DebounceClock> clock = nullptr,
                                                        std::uint64_t firstGeneration = 0);

    PunctuationCommitLayer(Passkey, double debounceTimeout, std::set<std::string> punctuationMarks,
                           bool commitOnTimeout, std::shared_ptr<DebounceClock> clock, std::uint64_t firstGeneration);
    PunctuationCommitLayer(const PunctuationCommitLayer &) = delete;
    PunctuationCommitLayer &operator=(const PunctuationCommitLayer &) = delete;

    // Takes the latest partial text as text that follows the committed text. With a mark in it, the
    // text up to its last mark, then the whitespace after the mark (or one blank when there is none),
    // is committed and the rest becomes the ghost text; without one, the text replaces the ghost text
    // and a debounce timer starts.
    CommitLayerUpdate processPartialText(std::string_view text);
    // Commits the ghost text for an end of utterance; the update is made even when there was none.
    CommitLayerUpdate processEOU();
    // Commits the ghost text on request; the update is made even when there was none.
    CommitLayerUpdate manualCommit();
    // Empties both texts.
    void reset();
    // Replaces the callback that receives every update, inside the operation that made it, after the
    // texts have changed. It may be called from the timer's thread. An empty function removes it.
    void setUpdateCallback(UpdateCallback callback);

    double debounceTimeout() const noexcept { return debounceTimeout_; }
    const std::set<std::string> &punctuationMarks() const noexcept { return punctuationMarks_; }
    bool commitOnTimeout() const noexcept { return commitOnTimeout_; }
    std::uint64_t debounceGeneration() const;

private:
    void invalidateDebounce();
    void startDebounceTimer();
    void commitAfterTimeout(std::uint64_t generation);
    void commitGhostText(const CommitReason &reason);
    void joinGhostText();
    CommitLayerUpdate commitOnRequest(CommitReason reason);
    CommitLayerUpdate makeUpdate(std::optional<CommitReason> reason) const;
    void deliver(const CommitLayerUpdate &update) const;

    const double debounceTimeout_;
    const std::chrono::nanoseconds debounceNanoseconds_;
    const std::set<std::string> punctuationMarks_; // canonically composed
    const bool commitOnTimeout_;

    // Guards everything below; re-entrant for callbacks that call back in.
    mutable std::recursive_mutex mutex_;
    std::string committedText_;
    std::string ghostText_;
    std::optional<std::stop_source> debounceTask_;
    std::uint64_t debounceGeneration_;
    std::shared_ptr<const UpdateCallback> updateCallback_;
    // Declared last so that its thread stops before the rest goes.
    DebounceTimer timer_;
};

} // namespace sonvale
