#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace sonvale {

// One recognized token: its text piece as the vocabulary spells it (with any leading word-start mark
// or space), its identifier, its span in seconds from the start of the audio and its confidence.
struct TokenTiming {
    std::string token;
    int tokenId = 0;
    double startTime = 0;
    double endTime = 0;
    float confidence = 0;

    bool operator==(const TokenTiming &) const = default;
};

void to_json(nlohmann::ordered_json &json, const TokenTiming &timing);
void from_json(const nlohmann::ordered_json &json, TokenTiming &timing);

} // namespace sonvale
