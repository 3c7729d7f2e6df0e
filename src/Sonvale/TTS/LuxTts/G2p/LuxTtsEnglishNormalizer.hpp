#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {
namespace platform::text {
class Regex;
}

// Prepares English text for the LuxTTS phonemizer: typographic punctuation to ASCII, a fixed set of
// abbreviations, and numbers, money, fractions, decimals, percentages and ordinals in words. Pure
// functions; the compiled patterns are built once and shared between threads.
struct LuxTtsEnglishNormalizer {
    // A match's groups: index 0 the whole match, then each capture group (empty when it took no part).
    using Transform = std::function<std::string(const std::vector<std::string> &groups)>;

    static std::string mapPunctuations(std::string_view text);
    static std::string expandAbbreviations(std::string_view text);
    static std::string normalizeNumbers(std::string_view text);

    // Replaces every match of `pattern`, from the last to the first, by `transform` of its groups.
    static std::string replace(const platform::text::Regex &pattern, std::string_view text, const Transform &transform);

    // Any value above the most negative 64-bit integer.
    static std::string cardinalWords(std::int64_t n);
    static std::string ordinalize(std::string_view words);
    static std::string ordinalWords(std::string_view text);
    static std::string expandNumber(std::int64_t n);
    static std::string expandFraction(std::int64_t numerator, std::int64_t denominator);
    static std::string expandDollars(std::string_view amount);
    // A digit run too long for a 64-bit integer, read digit by digit (" one two three ").
    static std::string digitByDigit(std::string_view digits);
};

} // namespace sonvale
