#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace sonvale {

struct TokenTiming;

// One word with its span in seconds, joined from token timings.
struct WordTiming {
    std::string word;
    double startTime = 0;
    double endTime = 0;

    bool operator==(const WordTiming &) const = default;
};

// Joins time-ordered tokens into words: a token starting with the word-start mark or a space begins a
// word, others continue it; "<blank>" and "<pad>" tokens are ignored and words that trim to nothing
// are dropped.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming> &tokens);

void to_json(nlohmann::ordered_json &json, const WordTiming &timing);
void from_json(const nlohmann::ordered_json &json, WordTiming &timing);

} // namespace sonvale
