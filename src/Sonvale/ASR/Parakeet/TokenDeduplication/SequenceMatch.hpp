#pragma once

namespace sonvale {

// A run of `length` consecutive matching elements starting at the two positions.
struct SequenceMatch {
    int leftStartIndex = 0;
    int rightStartIndex = 0;
    int length = 0;

    bool operator==(const SequenceMatch &) const = default;
};

} // namespace sonvale
