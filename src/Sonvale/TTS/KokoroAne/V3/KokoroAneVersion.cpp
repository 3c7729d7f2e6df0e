/*
 * Maps raw text to one of two versions by searching the fixed list, so a version left out of
 * `allCases` could not be parsed.
 */
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneVersion.hpp"

namespace sonvale {

std::optional<KokoroAneVersion> KokoroAneVersion::fromRawValue(std::string_view rawValue) {
    for (const KokoroAneVersion version : allCases())
        if (version.rawValue() == rawValue)
            return version;
    return std::nullopt;
}

const std::array<KokoroAneVersion, 2> &KokoroAneVersion::allCases() {
    static const std::array<KokoroAneVersion, 2> cases{legacy, v3};
    return cases;
}

} // namespace sonvale
