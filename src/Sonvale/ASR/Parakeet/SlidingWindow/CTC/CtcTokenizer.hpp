#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace sonvale {

class BpeTokenizer;

// The CTC model's tokenizer, in the two forms the keyword spotter needs: with and without the
// word-boundary mark in front. Immutable; may be used from any thread at once.
class CtcTokenizer {
public:
    explicit CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpeTokenizer);

    // Reads "tokenizer.json" from the CTC model folder. Throws CtcTokenizerError::tokenizerNotFound
    // without the file, and wraps every failure of reading it as initializationFailed.
    static CtcTokenizer load(const std::filesystem::path &directory);
    // The same from the default folder of the 110M CTC model.
    static CtcTokenizer load();

    std::vector<int> encode(std::string_view text) const;
    std::vector<int> encodeWithoutBoundary(std::string_view text) const;
    // The ids with the mark, then those without it when they differ.
    std::vector<std::vector<int>> encodeVariants(std::string_view text) const;

    const BpeTokenizer &bpeTokenizer() const noexcept { return *bpeTokenizer_; }

private:
    static std::filesystem::path ctcModelDirectory();

    std::shared_ptr<const BpeTokenizer> bpeTokenizer_;
};

} // namespace sonvale
