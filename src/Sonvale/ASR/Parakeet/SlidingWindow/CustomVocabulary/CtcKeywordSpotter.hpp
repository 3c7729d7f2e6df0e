#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcModels.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CtcDPAlgorithm.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "platform/core/CancellationToken.hpp"

#include <optional>
#include <vector>

namespace sonvale {

struct CustomVocabularyContext;

// Finds the terms of a custom vocabulary in 16 kHz mono audio: the CTC models turn the audio into
// per-frame log-probabilities (in overlapping 15 s windows when longer), and each term's CTC tokens
// are searched in them. An immutable value; copies share the models.
class CtcKeywordSpotter {
public:
    using LogProbs = std::vector<std::vector<float>>;

    struct KeywordDetection {
        KeywordDetection(CustomVocabularyTerm term, float score, int totalFrames, int startFrame, int endFrame,
                         double startTime, double endTime);
        CustomVocabularyTerm term;
        float score;     // the path's log-probability per non-wildcard token
        int totalFrames; // frames of the searched matrix
        int startFrame;  // frame of the first token
        int endFrame;    // one past the frame of the last token
        double startTime;
        double endTime;
    };

    struct SpotKeywordsResult {
        // By term in vocabulary order, within a term by start frame.
        std::vector<KeywordDetection> detections;
        LogProbs logProbs;
        double frameDuration = 0.0;
        int totalFrames = 0;
    };

    static constexpr int sampleRate = 16000;
    static constexpr int maxModelSamples = 240000;
    static constexpr int chunkOverlapSamples = 32000;

    CtcKeywordSpotter(CtcModels models, int blankId);

    // Runs the models over the audio and searches every term. Model errors are thrown, and the
    // model's missing or malformed outputs as ASRError::processingFailed; cancellation is checked
    // before each model run.
    SpotKeywordsResult spotKeywordsWithLogProbs(const std::vector<float> &audioSamples,
                                                const CustomVocabularyContext &customVocabulary,
                                                std::optional<float> minScore = std::nullopt,
                                                const platform::CancellationToken &cancellation = {}) const;
    // Only the search, over a matrix the caller already has.
    SpotKeywordsResult spotKeywordsFromLogProbs(const LogProbs &logProbs, double frameDuration,
                                                const CustomVocabularyContext &customVocabulary,
                                                std::optional<float> minScore = std::nullopt) const;
    // The best placement of one token sequence inside frames [searchStartFrame, searchEndFrame).
    CtcDPAlgorithm::Detection ctcWordSpotConstrained(const LogProbs &logProbs, const std::vector<int> &keywordTokens,
                                                     int searchStartFrame, int searchEndFrame) const;

    // Each row's log-softmax after dividing by `temperature`, then `blankBias` taken off the blank
    // (not normalized again). Empty rows stay empty.
    static LogProbs applyLogSoftmax(const LogProbs &rawLogits, int blankId, float temperature, float blankBias);

    int blankId() const noexcept { return blankId_; }
    const CtcModels &models() const noexcept { return models_; }

private:
    struct CtcLogProbResult {
        LogProbs logProbs;
        double frameDuration = 0.0;
        int totalFrames = 0;
        int audioSamplesUsed = 0;
    };

    CtcLogProbResult computeWithStagedModels(const float *samples, int count,
                                             const platform::CancellationToken &cancellation) const;
    CtcLogProbResult computeLogProbsChunked(const std::vector<float> &audioSamples,
                                            const platform::CancellationToken &cancellation) const;
    std::vector<KeywordDetection> detect(const LogProbs &logProbs, double frameDuration, int totalFrames,
                                         const CustomVocabularyContext &customVocabulary,
                                         std::optional<float> minScore) const;

    AppLogger logger_;
    CtcModels models_;
    int blankId_;
    bool debugMode_ = false;
    float temperature_;
    float blankBias_;
};

} // namespace sonvale
