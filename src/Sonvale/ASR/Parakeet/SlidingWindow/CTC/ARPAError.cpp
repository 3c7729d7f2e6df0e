/*
 * Turns each way a language-model file can fail to load into an error with a complete message. The
 * factories are the way in, since the constructor is private; it stores the kind as the base
 * class's integer code, which kind() casts back.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/ARPAError.hpp"

#include "platform/core/NumberFormat.hpp"

namespace sonvale {

ARPAError::ARPAError(ARPAErrorCode kind, std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)) {}

ARPAError ARPAError::cannotOpen(const std::string &path) {
    return {ARPAErrorCode::cannotOpen, "Cannot open ARPA file: " + path};
}

ARPAError ARPAError::cannotOpen(const std::string &path, const std::string &reason) {
    return {ARPAErrorCode::cannotOpen, "Cannot open ARPA file: " + path + " (" + reason + ")"};
}

// `ngram` goes in as given: the loader already puts it in quotes.
ARPAError ARPAError::nonFiniteScore(const std::string &path, float value, const std::string &ngram) {
    return {ARPAErrorCode::nonFiniteScore,
            "ARPA file " + path + " holds the score " + platform::formatFixed(value, 1) + " for " + ngram};
}

ARPAError ARPAError::holdsNoNgrams(const std::string &path) {
    return {ARPAErrorCode::holdsNoNgrams, "ARPA file " + path + " holds no n-grams"};
}

} // namespace sonvale
