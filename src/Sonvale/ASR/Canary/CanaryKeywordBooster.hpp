#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcTokenizer.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CtcKeywordSpotter.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

struct CustomVocabularyContext;

// Corrects a finished transcript toward a custom vocabulary: the CTC keyword spotter listens to the same
// audio, and each spotted term missing from the transcript replaces the run of words most like it or,
// failing that, is inserted where its time falls. A plain value; keeps nothing between calls.
class CanaryKeywordBooster {
public:
    struct Result {
        std::string text;
        std::vector<std::string> detected; // spotted terms, one each, in ascending text order
        std::vector<std::string> applied;  // terms written into the text, in the order of writing
    };

    CanaryKeywordBooster(CtcKeywordSpotter spotter, CtcTokenizer tokenizer, float minScore, float minSimilarity,
                         float maxSimilarity, bool insertOnMiss, float insertScoreFloor);

    // The 110M CTC models and tokenizer from the model store (fetched when missing), with a
    // `maxSimilarity` of 0.97.
    static CanaryKeywordBooster load(float minScore, float minSimilarity, bool insertOnMiss, float insertScoreFloor);

    Result boost(const std::string &transcript, const std::vector<float> &audioSamples,
                 const CustomVocabularyContext &vocabulary) const;

    // The vocabulary with CTC token ids for every term that has none.
    CustomVocabularyContext tokenized(const CustomVocabularyContext &vocabulary) const;
    // Lower case without punctuation; blanks stay.
    static std::string normalize(std::string_view text);

private:
    struct Candidate;

    bool apply(const Candidate &candidate, std::vector<std::string> &words, double audioSeconds) const;

    CtcKeywordSpotter spotter_;
    CtcTokenizer tokenizer_;
    float minScore_;
    float minSimilarity_;
    float maxSimilarity_;
    bool insertOnMiss_;
    float insertScoreFloor_;
};

} // namespace sonvale
