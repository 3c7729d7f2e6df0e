#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/BpeTokenizer.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcTokenizer.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sonvale::testing {

// A tokenizer whose merges spell whole words: each listed word (written with a leading "▁" for the
// marked form) becomes one token, numbered from 100 in list order; letters alone are tokens 1 … 26.
struct WordPieces {
    std::unordered_map<std::string, int> vocab;
    std::vector<BpeTokenizer::Merge> merges;
};

inline WordPieces wordPieces(const std::vector<std::string> &words) {
    std::unordered_map<std::string, int> vocab{{"<unk>", 0}, {"\u2581", 27}};
    for (char c = 'a'; c <= 'z'; ++c)
        vocab[std::string(1, c)] = c - 'a' + 1;
    std::vector<BpeTokenizer::Merge> merges;
    int next = 100;
    for (const auto &word : words) {
        const bool marked = word.rfind("\u2581", 0) == 0;
        std::string piece = marked ? "\u2581" : std::string(1, word[0]);
        for (std::size_t i = marked ? 3 : 1; i < word.size(); ++i) {
            const std::string letter(1, word[i]);
            merges.emplace_back(piece, letter);
            piece += letter;
            if (!vocab.count(piece))
                vocab[piece] = 1000 + static_cast<int>(vocab.size());
        }
        vocab[piece] = next++;
    }
    return {vocab, merges};
}

inline CtcTokenizer wordTokenizer(const std::vector<std::string> &words) {
    auto [vocab, merges] = wordPieces(words);
    return CtcTokenizer(std::make_shared<BpeTokenizer>(vocab, merges, std::unordered_map<std::string, int>{}));
}

// The same tokenizer as a "tokenizer.json" text.
inline std::string wordTokenizerJson(const std::vector<std::string> &words) {
    const auto [vocab, merges] = wordPieces(words);
    nlohmann::json mergeTexts = nlohmann::json::array();
    for (const auto &[left, right] : merges)
        mergeTexts.push_back(left + " " + right);
    return nlohmann::json{{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", mergeTexts}}}}.dump();
}

inline CustomVocabularyContext vocabularyOf(std::vector<CustomVocabularyTerm> terms, int minTermLength = 3) {
    return {std::move(terms), 0.5F, -12.0F, 0.52F, 0.54F, minTermLength};
}

// A spotter over no models: the rescorer only uses its searches over given log-probabilities.
inline CtcKeywordSpotter modelFreeSpotter(int blankId) {
    return CtcKeywordSpotter(
        CtcModels(nullptr, nullptr, CtcModels::defaultConfiguration(), {}, CtcModelVariant::ctc110m), blankId);
}

inline VocabularyRescorer::Config fixedWeightConfig() {
    return VocabularyRescorer::Config(false, 3, 1, 2.0F, 0.0F, 0.0F, false);
}

} // namespace sonvale::testing
