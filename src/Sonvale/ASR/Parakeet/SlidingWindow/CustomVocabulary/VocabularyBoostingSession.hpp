#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sonvale {

struct TokenTiming;

// Corrects pieces of transcript against a custom vocabulary with the CTC keyword spotter and the
// vocabulary rescorer. Built once per vocabulary, then immutable: one value may serve any number of
// threads at once without locks (the models inside are shared).
class VocabularyBoostingSession {
public:
    // Tokenizes the terms without CTC ids (dropping, with a warning each, those that give none), and
    // loads the tokenizer for the rescorer. The tokenizer comes from `ctcModelDirectory`, by default the
    // CTC variant's folder in the model store. Tokenizer errors are passed on; a CTC model vocabulary
    // without entries fails with ASRError::processingFailed, as the spotter takes the entry count for its
    // blank class.
    VocabularyBoostingSession(const CustomVocabularyContext &vocabulary, const CtcModels &ctcModels,
                              const std::optional<VocabularyRescorer::Config> &config = std::nullopt,
                              const std::optional<std::filesystem::path> &ctcModelDirectory = std::nullopt);

    // The rescorer configuration of engines that give none: the defaults with spotter-rescue
    // similarities 0.3 and 0.5. Made once per process.
    static const VocabularyRescorer::Config &itnDefaultConfig();

    // The text rescored against the audio it came from (16 kHz mono, timings relative to it). None
    // when there is nothing to say: no timings or samples, no CTC frames, a spotter failure (logged),
    // or no replacement and no detected term. Never throws; a cancelled call gives none, like a failure.
    std::optional<VocabularyRescorer::RescoreOutput>
    rescore(const std::string &text, const std::vector<TokenTiming> &tokenTimings,
            const std::vector<float> &audioSamples, const platform::CancellationToken &cancellation = {}) const;

    // Terms of detections in time order, each lower-cased text once, spelled as its earliest detection.
    static std::vector<std::string>
    detectedTermTexts(const std::vector<CtcKeywordSpotter::KeywordDetection> &detections);

    const CustomVocabularyContext &vocabulary() const noexcept { return vocabulary_; }
    const CtcKeywordSpotter &spotter() const noexcept { return spotter_; }
    const VocabularyRescorer &rescorer() const noexcept { return rescorer_; }
    const ContextBiasingConstants::VocabSizeConfig &vocabSizeConfig() const noexcept { return vocabSizeConfig_; }

    static constexpr double marginSeconds = 0.5;

private:
    static CustomVocabularyContext tokenizedVocabulary(const CustomVocabularyContext &vocabulary,
                                                       const std::filesystem::path &directory, const AppLogger &logger);

    AppLogger logger_;
    CustomVocabularyContext vocabulary_;
    CtcKeywordSpotter spotter_;
    VocabularyRescorer rescorer_;
    ContextBiasingConstants::VocabSizeConfig vocabSizeConfig_;
};

} // namespace sonvale
