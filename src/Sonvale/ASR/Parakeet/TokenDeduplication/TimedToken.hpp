#pragma once

namespace sonvale {

// A token id with the encoder frame it was emitted at; −1 when the frame is unknown.
struct TimedToken {
    int id = 0;
    int frame = -1;
    bool operator==(const TimedToken &) const = default;
};

} // namespace sonvale
