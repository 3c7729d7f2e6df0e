/*
 * Builds the three kinds of error, each with its bare detail and a full sentence for the base
 * class.
 */
#include "Sonvale/Diarizer/Nemotron3/Nemotron3Error.hpp"

#include <utility>

namespace sonvale {

// The enumerator's number becomes the error code (0, 1, 2 in order), so reordering Kind changes
// the codes.
Nemotron3Error::Nemotron3Error(Kind kind, std::string detail, std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)), kind_(kind),
      detail_(std::move(detail)) {}

Nemotron3Error Nemotron3Error::modelLoadFailed(std::string detail) {
    // The detail is copied, not moved, since the description reads it too.
    return {Kind::modelLoadFailed, detail, "Failed to load Nemotron 3 diarization model: " + detail};
}

Nemotron3Error Nemotron3Error::inferenceFailed(std::string detail) {
    return {Kind::inferenceFailed, detail, "Nemotron 3 diarization inference failed: " + detail};
}

Nemotron3Error Nemotron3Error::invalidState(std::string detail) {
    return {Kind::invalidState, detail, "Invalid Nemotron 3 diarization state: " + detail};
}

} // namespace sonvale
