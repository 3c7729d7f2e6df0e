#pragma once

#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmmTables.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

// Cuts a run of Han characters into words: each character is tagged as the beginning, middle or end
// of a word or as a word of its own, and the most likely tagging is found by the Viterbi search.
class MandarinJiebaHmm {
public:
    explicit MandarinJiebaHmm(MandarinJiebaHmmTables tables) : tables_(std::move(tables)) {}

    // The words of the text, in order; joined they give the text back.
    std::vector<std::string> segment(std::string_view text) const;

    const MandarinJiebaHmmTables &tables() const noexcept { return tables_; }

private:
    MandarinJiebaHmmTables tables_;
};

} // namespace sonvale
