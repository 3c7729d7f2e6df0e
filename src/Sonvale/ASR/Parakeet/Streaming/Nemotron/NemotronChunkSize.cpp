/*
 * Ties each supported chunk length in milliseconds to its repository and sub-folder.
 */
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"

namespace sonvale {

// Compares with the listed cases instead of casting, so 1000 gives none and not an invalid
// enumerator.
std::optional<NemotronChunkSize> NemotronChunkSize::fromRawValue(int rawValue) {
    for (const Case value : allCases())
        if (static_cast<int>(value) == rawValue)
            return NemotronChunkSize(value);
    return std::nullopt;
}

Repo NemotronChunkSize::repo() const {
    switch (value_) {
    case ms2240:
        return Repo::nemotronStreaming2240;
    case ms1120:
        return Repo::nemotronStreaming1120;
    // Leaves the switch for the final return, which gives every path a value.
    case ms560:
        break;
    }
    return Repo::nemotronStreaming560;
}

std::string NemotronChunkSize::subdirectory() const {
    return "nemotron_coreml_" + std::to_string(rawValue()) + "ms";
}

} // namespace sonvale
