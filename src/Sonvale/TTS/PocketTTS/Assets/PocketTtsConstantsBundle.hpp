#pragma once

#include "Sonvale/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"

#include <optional>
#include <vector>

namespace sonvale {

// The small tensors of a language pack that live outside the compiled models.
struct PocketTtsConstantsBundle {
    // The beginning-of-sequence embedding: `latentDim` values.
    std::vector<float> bosEmbedding;
    // n rows of `embeddingDim` floats, row-major, one row per token id.
    std::vector<float> textEmbedTable;
    SentencePieceTokenizer tokenizer;
    // `embeddingDim` values that precede a voice given as an audio prompt; absent in older packs.
    std::optional<std::vector<float>> bosBeforeVoice;
};

} // namespace sonvale
