#pragma once

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/G2P/G2PDecoding.hpp"
#include "Sonvale/TTS/G2P/G2PModelError.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonvale {

// Transcribes one English word that no lexicon knows into phoneme symbols with a small encoder-decoder
// model run on the CPU: the synthesis engines' last fallback. One instance per process, whose operations
// run one at a time (a private mutex). Its files are always read from
// <cache root>/Models/kokoro: "g2p_vocab.json", "G2PEncoder.mlmodelc" and "G2PDecoder.mlmodelc".
class G2PModel {
public:
    using Error = G2PModelError;

    static constexpr const char *vocabularyFileName = "g2p_vocab.json";
    static constexpr const char *encoderFolderName = "G2PEncoder.mlmodelc";
    static constexpr const char *decoderFolderName = "G2PDecoder.mlmodelc";
    static constexpr int maxDecodeSteps = 64;

    // The process-wide instance, made on first use from any thread.
    static G2PModel &shared();

    // Loads the vocabulary and both models unless all are loaded. A failure part-way keeps what was
    // stored before it (a new vocabulary stays after a failed model load) and the next call loads
    // everything again. Throws G2PModelError (missing files, a vocabulary of the wrong structure or with
    // ids beyond 32 bits), the JSON parser's and the file system's errors, and the runtime's load errors.
    void loadIfNeeded();

    // The phoneme symbols of `word` in order, or nothing when the model produces none. With the
    // environment variable "CI" set, a failed load logs a warning and gives nothing; otherwise it is
    // thrown. Throws G2PModelError::encoderPredictionFailed / decoderPredictionFailed when a run fails.
    // A word longer than the encoder's input range or the decoder's steps is transcribed in consecutive
    // parts that fit both, and their phonemes are joined.
    std::optional<std::vector<std::string>> phonemize(std::string_view word);

    // Whether a vocabulary is loaded (it stays after a failed model load).
    bool hasVocabulary() const;

    // Tests only: forgets everything loaded and loads models with `loader` from now on.
    void resetForTesting(g2p::ModelLoader loader = g2p::runtimeModelLoader());

    G2PModel(const G2PModel &) = delete;
    G2PModel &operator=(const G2PModel &) = delete;

private:
    G2PModel();

    void loadLocked();
    void loadVocabulary(const std::filesystem::path &folder);
    // The most characters of one word the loaded encoder reads, or none when its input is open-ended.
    std::optional<std::size_t> maxWordCharacters() const;
    // One run of both models: the symbols, and whether the decoder ended the word before its step limit.
    struct Transcription {
        std::vector<std::string> phonemes;
        bool ended = false;
    };
    // One word that fits the encoder through both models. Throws as phonemize() does for a failed run.
    Transcription transcribe(std::string_view word) const;
    // Appends the symbols of a part, read again in halves when its run was cut at the step limit.
    void appendTranscription(std::span<const std::string> characters, std::vector<std::string> &phonemes) const;
    std::vector<std::int32_t> inputIds(std::string_view word) const;
    std::vector<std::int32_t> decode(const platform::ml::MLMultiArray &hiddenStates, bool &ended) const;
    std::vector<std::string> phonemesOf(const std::vector<std::int32_t> &sequence) const;

    mutable std::mutex mutex_;
    AppLogger logger_;
    // Keys are single characters in canonically composed form.
    std::optional<std::unordered_map<std::string, std::int32_t>> graphemeToId_;
    std::optional<std::unordered_map<std::int64_t, std::string>> idToPhoneme_;
    std::int32_t bosTokenId_ = 1;
    std::int32_t eosTokenId_ = 2;
    std::int32_t unkTokenId_ = 3;
    std::shared_ptr<const platform::ml::Model> encoder_;
    std::shared_ptr<const platform::ml::Model> decoder_;
    g2p::ModelLoader loader_;
};

} // namespace sonvale
