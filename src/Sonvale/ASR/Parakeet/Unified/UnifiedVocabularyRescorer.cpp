/*
 * Builds one boosting session and wraps it in a callable that passes on only the rescored text.
 */
#include "Sonvale/ASR/Parakeet/Unified/UnifiedVocabularyRescorer.hpp"

#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"

#include <memory>

namespace sonvale::UnifiedVocabularyRescorer {

Rescorer of(const CustomVocabularyContext &vocabulary, const CtcModels &ctcModels,
            const std::optional<VocabularyRescorer::Config> &config) {
    auto session = std::make_shared<const VocabularyBoostingSession>(
        vocabulary, ctcModels, config ? *config : VocabularyBoostingSession::itnDefaultConfig());
    // The closure owns the session through a shared_ptr, so copies of the returned function share
    // it and it lives as long as the last copy.
    return
        [session](const std::string &text, const std::vector<TokenTiming> &timings, const std::vector<float> &audio) {
            auto output = session->rescore(text, timings, audio);
            return output ? std::optional<std::string>(output->text) : std::nullopt;
        };
}

} // namespace sonvale::UnifiedVocabularyRescorer
