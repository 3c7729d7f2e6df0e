#pragma once

#include <string_view>

namespace sonvale::TtsConstants {

// The voice offered first to users who have not chosen one.
inline constexpr std::string_view recommendedVoice = "af_heart";

// The highest sampling temperature the engines take. Above it a token sampler draws its candidates
// almost evenly and PocketTTS's flow noise outweighs the voice: what comes out is babble or noise, never
// better speech.
inline constexpr float maxTemperature = 2.0f;

} // namespace sonvale::TtsConstants
