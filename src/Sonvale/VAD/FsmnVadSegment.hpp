#pragma once

#include <cstdint>

namespace sonvale {

// One speech segment of the FSMN detector, in milliseconds from the start of the audio; `endMs` exclusive.
struct FsmnVadSegment {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    bool operator==(const FsmnVadSegment &) const = default;
};

} // namespace sonvale
