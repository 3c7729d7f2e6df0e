/*
 * Derives frame counts, minimum input lengths and punctuation token ids from the fixed model
 * numbers.
 */
#include "Sonvale/Shared/ASRConstants.hpp"

#include <cmath>

namespace sonvale {
namespace {

// Removes at most one mark, so "▁." becomes "." while "▁▁." keeps one and matches no punctuation.
std::string_view withoutOneLeadingBoundary(std::string_view token) {
    if (token.starts_with(ASRConstants::sentencePieceWordBoundary))
        return token.substr(ASRConstants::sentencePieceWordBoundary.size());
    if (token.starts_with(' '))
        return token.substr(1);
    return token;
}

} // namespace

const std::set<std::string> &ASRConstants::sentenceFinalPunctuation() {
    static const std::set<std::string> marks{".", "?", "!", "\u3002", "\uFF1F", "\uFF01"};
    return marks;
}

int ASRConstants::calculateEncoderFrames(int samples) {
    // Dividing as double keeps the fraction for ceil: 16000 / 1280 = 12.5 gives 13 frames, and 0
    // samples give 0.
    return static_cast<int>(std::ceil(static_cast<double>(samples) / samplesPerEncoderFrame));
}

int ASRConstants::minimumRequiredSamples(int sampleRate) {
    return static_cast<int>(static_cast<double>(sampleRate) * minimumAudioDurationSeconds);
}

std::set<int> ASRConstants::punctuationTokenIds(const std::unordered_map<int, std::string> &vocabulary) {
    std::set<int> ids;
    const auto &marks = sentenceFinalPunctuation();
    for (const auto &[id, token] : vocabulary)
        if (marks.contains(std::string(withoutOneLeadingBoundary(token))))
            ids.insert(id);
    return ids;
}

} // namespace sonvale
