/*
 * Segments text with a Viterbi search: scores are filled from left to right, back pointers are
 * followed from right to left, and the text is cut after each character tagged E or S. The scores
 * are log probabilities, so they are added where probabilities would be multiplied. All working
 * state is local to the call and the tables are only read.
 */
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.hpp"

#include "platform/text/Unicode.hpp"

#include <array>
#include <limits>

namespace sonvale {

namespace {

// These index the rows and columns of the tables and so must keep the values of JiebaHmmState.
constexpr int B = 0, M = 1, E = 2, S = 3;
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

// The states that may come before each state, in the order that settles ties.
constexpr std::array<std::array<int, 2>, 4> predecessors = {{{E, S}, {M, B}, {B, M}, {S, E}}};

using Scores = std::array<double, 4>;

} // namespace

std::vector<std::string> MandarinJiebaHmm::segment(std::string_view text) const {
    // Characters as written: an emission key is one code point, so a character carrying a combining
    // mark finds no entry, and the words join back into the text exactly.
    const std::vector<std::string_view> characters = platform::text::characterViews(text);
    const std::size_t n = characters.size();
    if (n == 0)
        return {};
    if (n == 1)
        return {std::string(text)};

    const MandarinJiebaHmmTables::Row unknown = {
        MandarinJiebaHmmTables::unknownCharLogProb, MandarinJiebaHmmTables::unknownCharLogProb,
        MandarinJiebaHmmTables::unknownCharLogProb, MandarinJiebaHmmTables::unknownCharLogProb};
    auto emission = [&](std::size_t t) -> const MandarinJiebaHmmTables::Row & {
        const auto found = tables_.emit().find(std::string(characters[t]));
        return found == tables_.emit().end() ? unknown : found->second;
    };

    std::vector<Scores> scores(n);
    std::vector<std::array<int, 4>> back(n, {B, B, B, B});
    const auto &start = tables_.start();
    const auto &trans = tables_.trans();
    // A text cannot open inside or at the end of a word, so M and E start as impossible.
    scores[0] = {start[B] + emission(0)[B], minusInfinity, minusInfinity, start[S] + emission(0)[S]};
    for (std::size_t t = 1; t < n; ++t) {
        const auto &emitted = emission(t);
        for (int state = 0; state < 4; ++state) {
            double best = minusInfinity;
            int bestPredecessor = predecessors[state][0];
            for (int predecessor : predecessors[state]) {
                const double score = emitted[state] + (scores[t - 1][predecessor] + trans[predecessor][state]);
                // Strict comparison keeps the first listed predecessor on a tie, or when both are
                // impossible. Ties are real: adding -3.14e38 for an unknown character swallows
                // ordinary scores in a double, leaving finite predecessors equal.
                if (score > best) {
                    best = score;
                    bestPredecessor = predecessor;
                }
            }
            scores[t][state] = best;
            back[t][state] = bestPredecessor;
        }
    }

    std::vector<int> states(n);
    // The last character has to close a word, so only E and S compete, and a tie goes to E.
    states[n - 1] = scores[n - 1][E] >= scores[n - 1][S] ? E : S;
    for (std::size_t t = n - 1; t >= 1; --t)
        states[t - 1] = back[t][states[t]];

    std::vector<std::string> words;
    std::string word;
    for (std::size_t t = 0; t < n; ++t) {
        word += characters[t];
        // Tags B, E, S over three characters give a word of two and a word of one. The clear puts
        // the moved-from string back into a known state before it is appended to again.
        if (states[t] == E || states[t] == S)
            words.push_back(std::move(word)), word.clear();
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

} // namespace sonvale
