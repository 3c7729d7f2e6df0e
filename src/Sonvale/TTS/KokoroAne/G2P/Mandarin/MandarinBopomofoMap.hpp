#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sonvale {

// Writes a Mandarin syllable in the symbols of the Mandarin voice's vocabulary: one symbol for the
// initial, one for the final (a bopomofo letter, or a Han character standing for a compound final),
// "ㄦ" for a merged erhua and the tone as a digit.
class MandarinBopomofoMap {
public:
    // The initials in matching order, two-letter ones first.
    static const std::vector<std::string> &initials();
    static const std::unordered_map<std::string, std::string> &initialMap();
    static const std::unordered_map<std::string, std::string> &finalMap();
    // The punctuation the Mandarin converter keeps in its phoneme strings.
    static const std::unordered_set<std::string> &allowedPunctuation();

    // The symbols of a syllable ("zhong", 1 -> "ㄓ中1"); none when the base has letters outside the
    // tables. A tone outside 1 to 5 is written without a digit.
    static std::optional<std::string> encode(std::string_view syllable, int tone, bool erhua);
};

} // namespace sonvale
