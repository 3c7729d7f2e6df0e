#pragma once

#include "platform/core/Uuid.hpp"

#include <string>
#include <vector>

namespace sonvale {

// One speaker turn of a diarization result. Every constructed value gets a fresh random identifier;
// copies keep it, so a turn can be followed through lists that are copied around.
class TimedSpeakerSegment {
public:
    TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                        float endTimeSeconds, float qualityScore);

    const platform::Uuid &id() const noexcept { return id_; }
    const std::string &speakerId() const noexcept { return speakerId_; }
    const std::vector<float> &embedding() const noexcept { return embedding_; }
    float startTimeSeconds() const noexcept { return startTimeSeconds_; }
    float endTimeSeconds() const noexcept { return endTimeSeconds_; }
    float qualityScore() const noexcept { return qualityScore_; }
    float durationSeconds() const noexcept { return endTimeSeconds_ - startTimeSeconds_; }

private:
    platform::Uuid id_;
    std::string speakerId_;
    std::vector<float> embedding_;
    float startTimeSeconds_;
    float endTimeSeconds_;
    float qualityScore_;
};

} // namespace sonvale
