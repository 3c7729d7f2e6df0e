/*
 * Chooses the highest-scoring candidate token whose text stays within one script's code point
 * ranges. Each candidate id is looked up in the vocabulary, stripped of word marks and tested
 * scalar by scalar. The winner's probability is then computed over the whole candidate list,
 * rejected candidates included.
 */
#include "Sonvale/Shared/TokenLanguageFilter.hpp"

#include "Sonvale/Shared/ASRConstants.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace sonvale {
namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// Cyrillic and Greek text may carry blanks, digits and ASCII punctuation but no ASCII letters.
constexpr std::array<Range, 6> kLatin{
    {{0x20, 0x7F}, {0xA0, 0xFF}, {0x100, 0x17F}, {0x180, 0x24F}, {0x300, 0x36F}, {0x1E00, 0x1EFF}}};
// The gaps 0x41-0x5A and 0x61-0x7A are the ASCII letters A-Z and a-z.
constexpr std::array<Range, 4> kCyrillic{{{0x20, 0x40}, {0x5B, 0x60}, {0x7B, 0x7F}, {0x400, 0x4FF}}};
// Starting at 0x300 takes in the combining accents, so decomposed Greek letters match as well.
constexpr std::array<Range, 5> kGreek{{{0x20, 0x40}, {0x5B, 0x60}, {0x7B, 0x7F}, {0x300, 0x3FF}, {0x1F00, 0x1FFF}}};

std::span<const Range> allowedRanges(Script script) {
    switch (script) {
    case Script::latin:
        return kLatin;
    case Script::cyrillic:
        return kCyrillic;
    case Script::greek:
        return kGreek;
    }
    // A value outside the enumerators gets no ranges, so only empty text matches it.
    return {};
}

std::string withoutWordMarks(std::string text) {
    const auto mark = ASRConstants::sentencePieceWordBoundary;
    // The search resumes at the same position because the erase has moved the following text
    // there.
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
        text.erase(at, mark.size());
    return text;
}

bool acceptable(const std::string &token, Script script) {
    const auto text = withoutWordMarks(token);
    return text.empty() || TokenLanguageFilter::matches(text, script);
}

// The candidate's share of exp(logit) among all candidates, 0 when that is undefined.
float softmaxProbability(const std::vector<float> &logits, size_t count, float chosen) {
    // Needs a count of at least 1; filterTopK calls this only after it has found a candidate.
    // Subtracting the largest logit makes the biggest term exp(0) = 1, so the exponentials cannot
    // overflow.
    const float largest = *std::max_element(logits.begin(), logits.begin() + static_cast<std::ptrdiff_t>(count));
    if (!std::isfinite(largest))
        return 0;
    float sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += std::exp(logits[i] - largest);
    // Written as a negation so that a NaN sum, from a NaN logit further down the list, also gives
    // 0.
    if (!(sum > 0))
        return 0;
    const float probability = std::min(std::exp(chosen - largest) / sum, 1.0f);
    return std::isnan(probability) || probability < 0 ? 0 : probability;
}

} // namespace

bool TokenLanguageFilter::matches(std::string_view text, Script script) {
    const auto ranges = allowedRanges(script);
    for (const char32_t scalar : platform::text::unicodeScalars(text)) {
        const bool allowed = std::any_of(ranges.begin(), ranges.end(),
                                         [scalar](const Range &r) { return scalar >= r.first && scalar <= r.last; });
        if (!allowed)
            return false;
    }
    return true;
}

std::optional<TokenLanguageFilter::Choice>
TokenLanguageFilter::filterTopK(const std::vector<int> &topKIds, const std::vector<float> &topKLogits,
                                const std::unordered_map<int, std::string> &vocabulary, Script preferredScript) {
    const size_t count = std::min(topKIds.size(), topKLogits.size());
    std::optional<size_t> best;
    for (size_t i = 0; i < count; ++i) {
        const auto token = vocabulary.find(topKIds[i]);
        if (token == vocabulary.end() || !acceptable(token->second, preferredScript))
            continue;
        // The lists need not be sorted, and the strict comparison keeps the earlier candidate on a
        // tie.
        if (!best || topKLogits[i] > topKLogits[*best])
            best = i;
    }
    if (!best)
        return std::nullopt;
    // With logits 3 and 1 and the first candidate rejected, the second is returned with exp(-2) /
    // (1 + exp(-2)), about 0.12, not 1.
    return Choice{topKIds[*best], softmaxProbability(topKLogits, count, topKLogits[*best])};
}

} // namespace sonvale
