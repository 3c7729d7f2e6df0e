#pragma once

#include <cstddef>
#include <vector>

namespace sonvale {

// The tokens a decoder said over one stretch of a recording, with what is known of where they lie: a
// decoder that ended on its own spread them over the whole stretch; one cut short (at a token budget, or
// where it began to repeat itself) said them from the stretch's start up to some unknown point.
struct HeardStretch {
    std::vector<int> tokens;
    std::size_t start = 0; // first sample heard, in the recording
    std::size_t end = 0;   // one past the last sample heard
    bool spread = true;    // the tokens run to the stretch's end
    // Its last tokens are what it heard up to its end (no pass over its end was cut short), though an
    // earlier part of it may have been.
    bool toEnd = true;

    // Where token `index` lies by its share of the stretch (samples, fractional): exact for even speech,
    // and never earlier than the token itself when the stretch was cut short.
    double sharePosition(std::size_t index) const;
    // The samples of one token's share.
    double shareLength() const;
};

} // namespace sonvale
