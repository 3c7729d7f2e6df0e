#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace sonvale {

namespace platform::ml {
class MLMultiArray;
}

struct ARPALanguageModel;

// Per-frame CTC log-probabilities: one row per encoder frame, one value per vocabulary id.
using CtcLogProbRows = std::vector<std::vector<float>>;
// Class id to text piece; "▁" (U+2581) marks the start of a word.
using CtcVocabulary = std::unordered_map<int, std::string>;

// ln(e^a + e^b) in single precision, exact when either side is -infinity.
float logAddExp(float a, float b);

// The pieces of `ids` joined, "▁" turned into spaces, blanks trimmed at both ends. Ids missing from
// the vocabulary are skipped; repeats and blanks are kept.
std::string decodeCtcTokenIds(const std::vector<int> &ids, const CtcVocabulary &vocabulary);

// Best id per frame (the first maximum), repeats collapsed unless a blank separates them, blanks dropped.
std::string ctcGreedyDecode(const CtcLogProbRows &logProbs, const CtcVocabulary &vocabulary, int blankId);
// The same over an array of shape [batch, frames, ids] (batch 0), read by element type and strides.
std::string ctcGreedyDecode(const platform::ml::MLMultiArray &logProbs, const CtcVocabulary &vocabulary,
                            int blankId);

struct CtcBeamSearchOptions {
    // Hypotheses kept after each frame.
    int beamWidth = 10;
    // Factor of the language model's log probability of each completed word.
    float lmWeight = 0.5f;
    // Added for each completed word scored by the language model.
    float wordBonus = 0.0f;
    int blankId = 0;
    // Ids expanded per frame, the most probable first.
    int tokenCandidates = 10;
};

// Prefix beam search; with `lm`, each word is scored against the one before it when the next
// word-start piece arrives and at the end. Beams of equal score keep the order they were made in, so
// the result is deterministic.
std::string ctcBeamSearch(const CtcLogProbRows &logProbs, const CtcVocabulary &vocabulary,
                          const ARPALanguageModel *lm, const CtcBeamSearchOptions &options);
std::string ctcBeamSearch(const platform::ml::MLMultiArray &logProbs, const CtcVocabulary &vocabulary,
                          const ARPALanguageModel *lm, const CtcBeamSearchOptions &options);

} // namespace sonvale
