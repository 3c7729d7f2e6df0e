#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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
    // cannot be opened or read, is no regular file or is too large, and ARPAError::holdsNoNgrams when
    // it gives neither a unigram nor a bigram (an empty file, for one).
    static ARPALanguageModel load(const std::filesystem::path &file);

    // The key of a word pair in `bigrams`: the two words joined by a tab, which separates the fields of
    // the file and so is part of no word read from it.
    static std::string bigramKey(std::string_view first, std::string_view second);

    // The bigram's log probability when stored; otherwise the previous word's back-off plus the
    // word's unigram log probability (unkLogProb for an unknown word).
    float score(const std::string &word, const std::optional<std::string> &prev) const;

    std::unordered_map<std::string, Entry> unigrams;
    // Every word pair in one table, keyed by bigramKey(first, second): a model of a million pairs is
    // one table sized once, not a table per first word.
    std::unordered_map<std::string, Entry> bigrams;
};

} // namespace sonvale
