/*
 * Turns text into token id lists for keyword spotting by forwarding to a shared BPE tokenizer and
 * switching one flag, the word-boundary mark. Loading from a folder checks for the file first, so
 * an absent file and an unreadable one give different errors. The load without a folder only
 * resolves the default folder and then follows the same path.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcTokenizer.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/BpeTokenizer.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcTokenizerError.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"

#include <system_error>

namespace sonvale {

namespace fs = std::filesystem;

CtcTokenizer::CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpeTokenizer)
    : bpeTokenizer_(std::move(bpeTokenizer)) {}

CtcTokenizer CtcTokenizer::load(const fs::path &directory) {
    // The error_code overload keeps the existence check itself from throwing; a check that fails
    // counts as absent and ends in tokenizerNotFound.
    std::error_code ignored;
    if (!fs::exists(directory / "tokenizer.json", ignored))
        throw CtcTokenizerError::tokenizerNotFound(directory);
    try {
        return CtcTokenizer(BpeTokenizer::load(directory));
    } catch (...) {
        throw CtcTokenizerError::initializationFailed(std::current_exception());
    }
}

CtcTokenizer CtcTokenizer::load() {
    return load(ctcModelDirectory());
}

fs::path CtcTokenizer::ctcModelDirectory() {
    fs::path directory = MLModelConfigurationUtils::defaultModelsDirectory(Repo(Repo::parakeetCtc110m));
    // An empty path must stop here: joined with the file name, it would make load() look in the
    // working directory.
    if (directory.empty())
        throw CtcTokenizerError::applicationSupportNotFound();
    return directory;
}

std::vector<int> CtcTokenizer::encode(std::string_view text) const {
    return bpeTokenizer_->encode(text, false, true);
}

std::vector<int> CtcTokenizer::encodeWithoutBoundary(std::string_view text) const {
    return bpeTokenizer_->encode(text, false, false);
}

std::vector<std::vector<int>> CtcTokenizer::encodeVariants(std::string_view text) const {
    std::vector<std::vector<int>> variants{encode(text)};
    auto withoutBoundary = encodeWithoutBoundary(text);
    if (withoutBoundary != variants.front())
        variants.push_back(std::move(withoutBoundary));
    return variants;
}

} // namespace sonvale
