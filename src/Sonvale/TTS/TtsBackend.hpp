#pragma once

#include <array>

namespace sonvale {

// The speech-synthesis engines of the package.
enum class TtsBackend {
    pocketTts,
    kokoroAne,
    styletts2,
    supertonic3,
    luxtts,
    neuTts,
    corvane,
    chatterbox,
    chatterboxNano,
    varnel,
};

// Every engine, in declaration order.
inline constexpr std::array<TtsBackend, 10> allTtsBackends{
    TtsBackend::pocketTts,      TtsBackend::kokoroAne, TtsBackend::styletts2, TtsBackend::supertonic3,
    TtsBackend::luxtts,         TtsBackend::neuTts,    TtsBackend::corvane,   TtsBackend::chatterbox,
    TtsBackend::chatterboxNano, TtsBackend::varnel};

} // namespace sonvale
