#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sonvale {

// The model's inputs for one choice: every byte b of the UTF-8 texts becomes the identifier b + 1, and 0
// pads. The context keeps its first 224 bytes, each option its first 96 (a cut may split a character).
struct QuorvelInput {
    std::vector<std::int32_t> contextIds;          // 224
    std::vector<std::int32_t> optionIds;           // 32 × 96, option i from i × 96
    std::vector<std::int32_t> optionMask;          // 32: 1 for each slot holding an option
    bool contextWasTruncated = false;              // the context had more than 224 bytes
    std::vector<long long> truncatedOptionIndices; // options with more than 96 bytes, ascending

    // Throws QuorvelError: emptyContext first, then invalidOptionCount (not 2 to 32 options), then
    // emptyOption for the first option without bytes (blanks are not empty).
    QuorvelInput(const std::string &context, const std::vector<std::string> &options);
};

} // namespace sonvale
