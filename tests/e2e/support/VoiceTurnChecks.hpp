#pragma once

#include "diarizer-standins/ToneVoices.hpp"

#include <cstdint>
#include <vector>

namespace sonvale {
class DiarizerTimeline;
}

namespace sonvale::testing {

// Checks that a timeline slot holds exactly the script's turns of one voice, each start and end within
// `toleranceFrames` frames of `frameSeconds` of the script's times.
void expectVoiceTurns(const DiarizerTimeline &timeline, std::int64_t slot, standins::ToneVoice voice,
                      const std::vector<standins::VoiceTurn> &script, double frameSeconds,
                      double toleranceFrames = 2.0);

} // namespace sonvale::testing
