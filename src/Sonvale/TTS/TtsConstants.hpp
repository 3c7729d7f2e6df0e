#pragma once

#include <string_view>

namespace sonvale::TtsConstants {

// The voice offered first to users who have not chosen one.
inline constexpr std::string_view recommendedVoice = "af_heart";

// The highest sampling temperature the engines take. Above it a token sampler draws its candidates
// almost evenly and PocketTTS's flow noise outweighs the voice: what comes out is babble or noise, never
// better speech.
inline constexpr float maxTemperature = 2.0f;

// The fastest speaking speed the engines that divide predicted durations by it take. Four times the
// normal pace is already more than a listener follows; beyond it the durations fall onto the engines'
// floors (one frame per token, the shortest chunk) and the text comes out as a blip or is refused as too
// short for a reason that blames the text.
inline constexpr float maxSpeed = 4.0f;

} // namespace sonvale::TtsConstants
