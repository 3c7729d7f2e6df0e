#pragma once

#include "Sonvale/TTS/PocketTTS/PocketTtsLanguage.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

class SentencePieceTokenizer;
struct PocketTtsConstantsBundle;
struct PocketTtsVoiceData;
namespace platform::ml {
class MLMultiArray;
}

// The PocketTTS synthesis operations. None keeps state.
//
// Text preparation: a text is cut into chunks that fit the token and key-value-cache budgets of one
// generation pass (whole text, else groups of sentences, else clauses, else words), and each chunk is
// normalized (capital first letter, closing period, padding for short sentences) before it is
// tokenized and embedded.
class PocketTtsSynthesizer {
public:
    struct TextChunk {
        std::string text;
        // The chunk continues a sentence an earlier chunk began.
        bool isMidSentence = false;
        bool operator==(const TextChunk &) const = default;
    };

    struct NormalizedText {
        std::string text;
        // Frames to generate after end of speech is detected.
        std::int64_t framesAfterEos = 0;
        bool operator==(const NormalizedText &) const = default;
    };

    // One 80 ms frame of a stream: 1920 mono samples at 24 kHz.
    struct AudioFrame {
        std::vector<float> samples;
        // Step within its chunk, from 0.
        std::int64_t frameIndex = 0;
        std::int64_t chunkIndex = 0;
        std::int64_t chunkCount = 0;
        // The session utterance the frame belongs to; absent outside sessions.
        std::optional<std::int64_t> utteranceIndex;
        bool operator==(const AudioFrame &) const = default;
    };

    // A whole-text synthesis.
    struct SynthesisResult {
        // The WAV file of `samples`.
        std::vector<std::uint8_t> audio;
        std::vector<float> samples;
        std::int64_t frameCount = 0;
        std::optional<std::int64_t> eosStep;
        bool operator==(const SynthesisResult &) const = default;
    };

    // Trimmed, typographic quotes made straight (and for French guillemets and narrow spaces too),
    // white-space runs made single spaces.
    static std::string cleanText(std::string_view text, PocketTtsLanguage language);

    // The cleaned text as the model reads it. At a sentence start, trailing clause marks go, the first
    // letter is capitalized and a closing period added; a sentence start of fewer than five words is
    // padded with 8 spaces in front and keeps 3 frames after end of speech, every other text 1.
    static NormalizedText normalizeText(std::string_view text, bool isMidSentence, PocketTtsLanguage language);

    // Sentences end at "!", "?" and at a "." that ends no abbreviation, no initial and no decimal number.
    static std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language);
    // Clauses end after ",", ";" and ":", except a "," between two digits.
    static std::vector<std::string> splitAtClauseBoundaries(std::string_view text);
    // Greedy groups of words within the budget; a single word over it stands alone.
    static std::vector<std::string>
    splitAtWordBoundaries(std::string_view text, const SentencePieceTokenizer &tokenizer, std::int64_t maxTokens,
                          std::optional<std::int64_t> voiceCachePosition, PocketTtsLanguage language);
    // Clause groups within the budget, clauses over it split at words.
    static std::vector<std::string>
    splitOversizedSentence(std::string_view sentence, const SentencePieceTokenizer &tokenizer, std::int64_t maxTokens,
                           std::optional<std::int64_t> voiceCachePosition, PocketTtsLanguage language);
    // The chunks of one generation pass each, at most `preferredMaxTokens` (when given) when merging
    // sentences, and never over `maxTokens` unless a single word is.
    static std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const SentencePieceTokenizer &tokenizer,
                                                        std::int64_t maxTokens,
                                                        std::optional<std::int64_t> preferredMaxTokens,
                                                        std::optional<std::int64_t> voiceCachePosition,
                                                        PocketTtsLanguage language);

    // The token budget left after the voice's conditioning; throws `PocketTTSError` when it is none.
    static std::int64_t effectiveMaxTokensPerChunk(std::int64_t requested, std::int64_t voiceCachePosition);
    // Cache positions the voice fills before the text.
    static std::int64_t voiceCachePosition(const PocketTtsVoiceData &voice);
    // Cache frames the speech of a text may need: half a second a word plus two seconds.
    static std::int64_t estimateRequiredCacheFrames(std::string_view text);
    // The most frames a text may take: one second a word plus two.
    static std::int64_t estimateMaxFrames(std::string_view text);

    // The text-embedding rows of the ids; ids outside the table are clamped to it with a warning.
    static std::vector<std::vector<float>> embedTokens(std::span<const std::int64_t> ids,
                                                       const PocketTtsConstantsBundle &constants);

    // [1, 1, 32] float32 from the first 32 values.
    static platform::ml::MLMultiArray createSequenceFromLatent(std::span<const float> latent);
    // [1, 1, 32] float32 of quiet NaNs.
    static platform::ml::MLMultiArray createNaNSequence();
    // [32] float32 from the first 32 values.
    static platform::ml::MLMultiArray createBosEmbedding(std::span<const float> bosEmbedding);
};

} // namespace sonvale
