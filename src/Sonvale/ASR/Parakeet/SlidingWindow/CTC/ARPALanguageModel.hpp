#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

namespace sonvale {

// A word unigram and bigram language model read from an ARPA back-off file. Holds natural-log
// probabilities (the file's base-10 values times ln 10); orders above two are ignored.
struct ARPALanguageModel {
    struct Entry {
        float logProb = 0;
        float backoff = 0;
    };

    static constexpr float log10ToNat = 2.3025851f;
    // The log probability of a word missing from the unigrams.
    static constexpr float unkLogProb = -23.026f;

    // Reads the file in chunks. A line whose first tab-separated field is not a number, and a line
    // that is not valid UTF-8, is logged and skipped. Throws ARPAError::cannotOpen when the file
    // cannot be opened.
    static ARPALanguageModel load(const std::filesystem::path &file);

    // The bigram's log probability when stored; otherwise the previous word's back-off plus the
    // word's unigram log probability (unkLogProb for an unknown word).
    float score(const std::string &word, const std::optional<std::string> &prev) const;

    std::unordered_map<std::string, Entry> unigrams;
    std::unordered_map<std::string, std::unordered_map<std::string, Entry>> bigrams;
};

} // namespace sonvale
