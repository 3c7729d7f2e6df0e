/*
 * Builds the reasons for a commit and turns them into text. The named functions are the way to
 * make one from outside, since the constructor is private, and they keep the rule that only a
 * punctuation reason carries a mark.
 */
#include "Sonvale/ASR/Shared/CommitReason.hpp"

namespace sonvale {

CommitReason CommitReason::punctuation(std::string mark) {
    return CommitReason(Kind::punctuation, std::move(mark));
}

CommitReason CommitReason::debounceTimeout() {
    return CommitReason(Kind::debounceTimeout, {});
}

CommitReason CommitReason::manualCommit() {
    return CommitReason(Kind::manualCommit, {});
}

CommitReason CommitReason::endOfUtterance() {
    return CommitReason(Kind::endOfUtterance, {});
}

std::string describe(const CommitReason &reason) {
    switch (reason.kind()) {
    case CommitReason::Kind::punctuation:
        return "punctuation(" + reason.mark() + ")";
    case CommitReason::Kind::debounceTimeout:
        return "debounceTimeout";
    case CommitReason::Kind::manualCommit:
        return "manualCommit";
    case CommitReason::Kind::endOfUtterance:
        return "endOfUtterance";
    }
    // Reached only by a value outside the enumeration. With no default case, compilers can warn
    // when a new kind is not handled above.
    return "unknown";
}

} // namespace sonvale
