#pragma once

#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "platform/core/Error.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sonvale {

namespace platform::ml {
class Model;
}

// The polyphone model: a BERT-style classifier that, for one sentence and the token position of one
// character, scores every reading label of the catalog. The best-scored of the character's own readings
// wins. Calls run one at a time.
class MandarinG2pwModel {
public:
    enum class InferenceErrorCode { missingOutput, shapeMismatch };

    class InferenceError : public platform::Error {
    public:
        static constexpr const char *errorDomain = "Sonvale.MandarinG2pwModel.InferenceError";

        // "g2pW model output '<name>' is missing"
        static InferenceError missingOutput(const std::string &name);
        // "g2pW shape mismatch: <detail>"
        static InferenceError shapeMismatch(const std::string &detail);

        InferenceErrorCode kind() const noexcept { return static_cast<InferenceErrorCode>(code()); }

    private:
        InferenceError(InferenceErrorCode kind, std::string description);
    };

    // `maxLength` is raised to 2 when smaller.
    MandarinG2pwModel(std::shared_ptr<const platform::ml::Model> model, MandarinBertTokenizer tokenizer,
                      MandarinPolyphoneCatalog catalog, int maxLength = MandarinBertTokenizer::defaultMaxLength);

    // The catalog reading (with its tone mark) of each target character decided, by character index.
    // Targets outside the sentence, past the encoded characters or not in the catalog get no entry and
    // cost no run; every other target costs one prediction, in order. A failing prediction is thrown.
    std::map<int, std::string> disambiguate(const std::vector<std::string> &chars, const std::vector<int> &targets);

    // One prediction: the logits of the label classes as floats.
    std::vector<float> runOne(const std::vector<std::int32_t> &inputIds, const std::vector<std::int32_t> &attentionMask,
                              const std::vector<std::int32_t> &tokenTypeIds, std::int64_t targetPosition) const;

    const MandarinBertTokenizer &tokenizer() const noexcept { return tokenizer_; }
    const MandarinPolyphoneCatalog &catalog() const noexcept { return catalog_; }
    int maxLength() const noexcept { return maxLength_; }

private:
    const std::shared_ptr<const platform::ml::Model> model_;
    const MandarinBertTokenizer tokenizer_;
    const MandarinPolyphoneCatalog catalog_;
    const int maxLength_;
    std::mutex mutex_;
};

} // namespace sonvale
