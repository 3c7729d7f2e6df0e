#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale {

enum class ARPAErrorCode { cannotOpen, nonFiniteScore, holdsNoNgrams };

// Failures of reading an ARPA language-model file.
class ARPAError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.ARPAError";

    // "Cannot open ARPA file: <path>"
    static ARPAError cannotOpen(const std::string &path);
    // "Cannot open ARPA file: <path> (<reason>)", for a path that is no regular file or too large.
    static ARPAError cannotOpen(const std::string &path, const std::string &reason);
    // "ARPA file <path> holds the score <value> for <n-gram>"
    static ARPAError nonFiniteScore(const std::string &path, float value, const std::string &ngram);
    // "ARPA file <path> holds no n-grams"
    static ARPAError holdsNoNgrams(const std::string &path);

    ARPAErrorCode kind() const noexcept { return static_cast<ARPAErrorCode>(code()); }

private:
    ARPAError(ARPAErrorCode kind, std::string description);
};

} // namespace sonvale
