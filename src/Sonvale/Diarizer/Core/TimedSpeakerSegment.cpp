/*
 * Builds a speaker turn under a newly drawn random identifier, taking over the label and embedding
 * by move and storing times and score unchecked.
 */
#include "Sonvale/Diarizer/Core/TimedSpeakerSegment.hpp"

#include <utility>

namespace sonvale {

TimedSpeakerSegment::TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                                         float endTimeSeconds, float qualityScore)
    : id_(platform::Uuid::random()), speakerId_(std::move(speakerId)), embedding_(std::move(embedding)),
      startTimeSeconds_(startTimeSeconds), endTimeSeconds_(endTimeSeconds), qualityScore_(qualityScore) {}

} // namespace sonvale
