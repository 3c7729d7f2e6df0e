#pragma once

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/G2P/G2PDecoding.hpp"
#include "Sonvale/TTS/G2P/MultilingualG2PLanguage.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

// Transcribes one word of nine languages into phoneme symbols with a byte-level encoder-decoder model
// run on the CPU: the word behind its language tag goes in as UTF-8 bytes (token = byte + 3), the
// phonemes come out as UTF-8 bytes. One instance per process, whose operations run one at a time (a
// private mutex). Its models are read from <cache root>/Models/kokoro: "MultilingualG2PEncoder.mlmodelc"
// and "MultilingualG2PDecoder.mlmodelc".
class MultilingualG2PModel {
public:
    static constexpr const char *encoderFolderName = "MultilingualG2PEncoder.mlmodelc";
    static constexpr const char *decoderFolderName = "MultilingualG2PDecoder.mlmodelc";
    static constexpr std::int32_t padTokenId = 0;
    static constexpr std::int32_t eosTokenId = 1;
    static constexpr std::int32_t byteOffset = 3;
    static constexpr int maxDecodeSteps = 128;

    // The process-wide instance, made on first use from any thread.
    static MultilingualG2PModel &shared();
    // The folder both models are read from, <cache root>/Models/kokoro (the cache root is made if missing).
    static std::filesystem::path modelFolder();

    // Loads both models now unless they are loaded; downloads nothing. Throws
    // MultilingualG2PError::modelLoadFailed for a missing folder and passes the runtime's load errors on;
    // a failed load is tried again on the next call.
    void ensureModelsAvailable();

    // The phoneme symbols of `word` (one user-perceived character each, blanks left out), an empty list
    // when the model produces blanks only, or nothing when its output is empty or not valid UTF-8. With
    // the environment variable "CI" set, a failed load logs a warning and gives nothing; otherwise it is
    // thrown. Throws MultilingualG2PError::encoderPredictionFailed / decoderPredictionFailed when a run
    // fails.
    std::optional<std::vector<std::string>> phonemize(std::string_view word, MultilingualG2PLanguage language);

    // Tests only: forgets the loaded models and loads models with `loader` from now on.
    void resetForTesting(g2p::ModelLoader loader = g2p::runtimeModelLoader());

    MultilingualG2PModel(const MultilingualG2PModel &) = delete;
    MultilingualG2PModel &operator=(const MultilingualG2PModel &) = delete;

private:
    MultilingualG2PModel();

    void loadLocked();
    std::vector<std::int32_t> decode(const platform::ml::MLMultiArray &hiddenStates,
                                     const platform::ml::MLMultiArray &attentionMask) const;

    mutable std::mutex mutex_;
    AppLogger logger_;
    std::shared_ptr<const platform::ml::Model> encoder_;
    std::shared_ptr<const platform::ml::Model> decoder_;
    g2p::ModelLoader loader_;
};

} // namespace sonvale
