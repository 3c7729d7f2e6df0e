#pragma once

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

// Text helpers shared by the recognizers and the text front ends.
class StringUtils {
public:
    // Replaces every occurrence of `from` (non-empty), scanning left to right past each replacement.
    // The text with its ASCII letters lower-cased; other bytes unchanged.
    static std::string asciiLowercased(std::string text);

    // The items with `separator` between each two.
    static std::string joined(const std::vector<std::string> &items, std::string_view separator);

    static void replaceAll(std::string &text, std::string_view from, std::string_view to);

    // The integer a vocabulary key names: an optional "+" or "-" and ASCII digits only, within the range
    // of int. Any other key (blanks, other characters, a larger number) names none.
    static std::optional<int> decimalInt(std::string_view key);

    // Edit distance between two UTF-8 texts counted in user-perceived characters: an accented letter
    // is one element whether it is written composed or decomposed.
    static int levenshteinDistance(std::string_view first, std::string_view second);

    // Edit distance between two sequences: insertions, deletions and substitutions each cost 1.
    template <typename T> static int levenshteinDistance(const std::vector<T> &first, const std::vector<T> &second) {
        if (first.empty())
            return static_cast<int>(second.size());
        if (second.empty())
            return static_cast<int>(first.size());
        // Two rows of the distance table are enough: each row only reads the one above it.
        std::vector<int> previous(second.size() + 1);
        std::vector<int> current(second.size() + 1);
        std::iota(previous.begin(), previous.end(), 0);
        for (size_t i = 1; i <= first.size(); ++i) {
            current[0] = static_cast<int>(i);
            for (size_t j = 1; j <= second.size(); ++j) {
                const int substitution = previous[j - 1] + (first[i - 1] == second[j - 1] ? 0 : 1);
                current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
            }
            std::swap(previous, current);
        }
        return previous.back();
    }
};

} // namespace sonvale
