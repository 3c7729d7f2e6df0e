#pragma once

namespace sonvale {

// One speaker turn: slot 0 to 7, in seconds from the start of the audio.
struct Nemotron3Segment {
    int speakerIndex = 0;
    float startSeconds = 0.0f;
    float endSeconds = 0.0f;

    bool operator==(const Nemotron3Segment &) const = default;
};

} // namespace sonvale
