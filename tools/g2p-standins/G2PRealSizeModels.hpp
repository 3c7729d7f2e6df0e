#pragma once

#include <cstdint>
#include <filesystem>

// Random-weight grapheme-to-phoneme models of the real sizes, for the benchmark: pre-norm transformer
// encoder-decoders with the engines' feature names and flexible shapes.
namespace sonvale::g2pstandins {

struct TransformerSize {
    std::int64_t width;
    std::int64_t heads;
    std::int64_t feedForward;
    std::int64_t encoderLayers;
    std::int64_t decoderLayers;
    std::int64_t inputVocabulary;
    std::int64_t outputVocabulary;
};

// A small English model: width 256, 4 heads, feed-forward 1024, 3 + 3 layers, 64 graphemes, 128 phonemes.
TransformerSize englishRealSize();
// The tiny byte-level size class: width 256, 4 heads, feed-forward 1024, 12 encoder and 4 decoder
// layers, 384 byte tokens.
TransformerSize multilingualRealSize();

// Dense multiply-adds ×2 of one encoder run over n tokens and one decoder run over m tokens.
double encoderFlops(const TransformerSize &size, std::int64_t n);
double decoderFlops(const TransformerSize &size, std::int64_t m, std::int64_t n);

// Writes "g2p_vocab.json" and the four model folders of both models into `folder`. The English
// vocabulary maps a…z to ids 4…29. The decoders choose the end token once they have generated
// `englishPhonemes` (`multilingualBytes`) tokens, as a trained model ends a word; a count beyond the step
// limit makes every word run the longest decode.
void writeRealSizeModels(const std::filesystem::path &folder, std::int64_t englishPhonemes = 8,
                         std::int64_t multilingualBytes = 10);

} // namespace sonvale::g2pstandins
