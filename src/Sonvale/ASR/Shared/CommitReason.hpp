#pragma once

#include <string>

namespace sonvale {

// Why text moved from ghost text to committed text.
class CommitReason {
public:
    enum class Kind { punctuation, debounceTimeout, manualCommit, endOfUtterance };

    // A partial result held `mark` (one character); the text up to and including it was committed.
    static CommitReason punctuation(std::string mark);
    // No partial result arrived within the debounce timeout and the ghost text was committed.
    static CommitReason debounceTimeout();
    static CommitReason manualCommit();
    static CommitReason endOfUtterance();

    Kind kind() const noexcept { return kind_; }
    // The mark of a punctuation commit; empty for the other kinds.
    const std::string &mark() const noexcept { return mark_; }

    // Same kind and, for punctuation, the same mark.
    friend bool operator==(const CommitReason &, const CommitReason &) = default;

private:
    CommitReason(Kind kind, std::string mark) : kind_(kind), mark_(std::move(mark)) {}

    Kind kind_;
    std::string mark_;
};

// "punctuation(.)", "debounceTimeout", ... for logs and test messages.
std::string describe(const CommitReason &reason);

} // namespace sonvale
