#pragma once

#include <string_view>

namespace sonvale::TtsConstants {

// The voice offered first to users who have not chosen one.
inline constexpr std::string_view recommendedVoice = "af_heart";

} // namespace sonvale::TtsConstants
