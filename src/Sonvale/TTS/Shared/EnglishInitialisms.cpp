#include "Sonvale/TTS/Shared/EnglishInitialisms.hpp"

#include <algorithm>

namespace sonvale::EnglishInitialisms {

const std::unordered_set<std::string> &letterNameOverrides() {
    static const std::unordered_set<std::string> overrides{"AI", "US"};
    return overrides;
}

bool isCandidate(std::string_view word) {
    // Each ASCII capital is a character of its own, so counting bytes counts characters here; any other
    // byte (lower case, digit, the start of an accented capital or of a combining mark) disqualifies.
    if (word.size() < 2 || word.size() > 5)
        return false;
    return std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

} // namespace sonvale::EnglishInitialisms
