#pragma once

#include <span>
#include <vector>

namespace sonvale {

// Finds which slot of the result built so far each speaker slot of a new window feeds, from the frames
// the two share: the one-to-one mapping with the largest summed co-activity.
class SortformerSpeakerStitcher {
public:
    SortformerSpeakerStitcher() = delete;

    // `global` and `window` are frame-major activities of `frames` shared frames. Entry w of the result
    // is the result slot that window slot w feeds; the identity when there is nothing to compare.
    static std::vector<int> alignment(std::span<const float> global, std::span<const float> window, int frames,
                                      int numSpeakers);
};

} // namespace sonvale
