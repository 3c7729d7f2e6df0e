/*
 * Turns per-frame CTC log-probabilities into text. The greedy decoders pick one id per frame and
 * collapse the path; the beam search keeps several prefixes and, for each frame, expands the
 * surviving beams into a fresh BeamSet, whose best beams feed the next frame. A single PrefixTree
 * spans all frames, so a prefix keeps the same number throughout a search. Both ways end in
 * decodeCtcTokenIds, which joins the pieces. Scores are natural logs: probabilities are multiplied
 * by adding and summed by logAddExp, with minus infinity for the impossible.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcDecoding.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/text/Unicode.hpp"
#include "Sonvale/Shared/ASRConstants.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

namespace sonvale {

namespace {

constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

// Frames and ids of batch 0 of a [batch, frames, ids] array; none for another rank or an empty batch.
struct ArrayView {
    // Held by reference, so the array must outlive the view.
    const platform::ml::MLMultiArray &array;
    std::int64_t frames = 0;
    std::int64_t ids = 0;

    explicit ArrayView(const platform::ml::MLMultiArray &source) : array(source) {
        if (source.rank() == 3 && source.shape()[0] > 0) {
            frames = source.shape()[1];
            ids = source.shape()[2];
        }
    }
    float at(std::int64_t frame, std::int64_t id) const {
        const std::array<std::int64_t, 3> index{0, frame, id};
        return static_cast<float>(array.value(index));
    }
};

// Copies the array into rows so that both beam search overloads run the same code. An array the
// view does not accept gives no rows, which the search answers with an empty string.
CtcLogProbRows rowsOf(const platform::ml::MLMultiArray &logProbs) {
    const ArrayView view(logProbs);
    CtcLogProbRows rows(static_cast<std::size_t>(view.frames), std::vector<float>(static_cast<std::size_t>(view.ids)));
    for (std::int64_t t = 0; t < view.frames; ++t)
        for (std::int64_t v = 0; v < view.ids; ++v)
            rows[t][v] = view.at(t, v);
    return rows;
}

// Collapses the best id per frame: `best(t)` is the frame's best id, or none to skip the frame.
template <typename BestOfFrame>
std::vector<int> collapsedBestPath(std::size_t frames, int blankId, BestOfFrame best) {
    std::vector<int> ids;
    std::optional<int> previous;
    for (std::size_t t = 0; t < frames; ++t) {
        const std::optional<int> id = best(t);
        if (!id)
            continue;
        // Blanks are remembered as the previous id too, which is what lets a token occur twice in
        // a row: with blank 0, the path 3 3 0 3 gives 3 3, while 3 3 3 gives a single 3. A skipped
        // frame leaves the previous id alone, so equal ids on both sides of it still collapse.
        if (*id != blankId && id != previous)
            ids.push_back(*id);
        previous = id;
    }
    return ids;
}

// NaN counts as impossible so that ordering stays well-defined.
float ordered(float value) {
    return std::isnan(value) ? kNegativeInfinity : value;
}

// Prefixes as nodes of a tree: each node is its parent prefix plus one token. A prefix is compared
// and hashed as one integer however long it grows.
class PrefixTree {
public:
    static constexpr int root = 0;

    // Node 0 is the empty prefix. Its -1 values are never read, because lastToken and tokens both
    // stop at the root.
    PrefixTree() : nodes_{{-1, -1}} {}

    int extended(int node, int token) {
        // Parent in the high 32 bits, token in the low 32: node 2 with token 7 gives 2 * 2^32 + 7
        // = 8589934599. Equal prefixes therefore always meet in one node, even when a prefix was
        // dropped from the beams and is reached again later.
        const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(node)) << 32) |
                                  static_cast<std::uint32_t>(token);
        // The size is taken before the push below, so the stored number is the index the new node
        // will get.
        const auto [found, inserted] = children_.try_emplace(key, static_cast<int>(nodes_.size()));
        if (inserted)
            nodes_.push_back({node, token});
        return found->second;
    }
    std::optional<int> lastToken(int node) const {
        return node == root ? std::nullopt : std::optional<int>(nodes_[node].token);
    }
    std::vector<int> tokens(int node) const {
        std::vector<int> result;
        // The walk runs from the last token back to the root, hence the reversal afterwards.
        for (; node != root; node = nodes_[node].parent)
            result.push_back(nodes_[node].token);
        std::reverse(result.begin(), result.end());
        return result;
    }

private:
    struct Node {
        int parent;
        int token;
    };
    std::vector<Node> nodes_;
    std::unordered_map<std::uint64_t, int> children_;
};

// One hypothesis. Its acoustic probability is split by whether the latest frame was a blank,
// because a repeated token extends the prefix only after a blank. The language-model score is kept
// apart, so it affects the ranking but never mixes into the acoustic sums. That score and the two
// words follow from the prefix alone, so it does not matter which beam creates an entry first.
struct CtcBeam {
    int prefix = PrefixTree::root;
    float pBlank = kNegativeInfinity;
    float pNonBlank = kNegativeInfinity;
    float lmScore = 0;
    // The word being built, without its word-start mark.
    std::string word;
    std::optional<std::string> prevWord;

    float totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }
    float total() const { return totalAcoustic() + lmScore; }
};

// The beams of one frame in the order they were made, found by prefix.
class BeamSet {
public:
    // The beam of `prefix`, made from `seed` (probabilities cleared) when there is none yet.
    CtcBeam &entry(int prefix, const CtcBeam &seed) {
        const auto [found, inserted] = index_.try_emplace(prefix, beams_.size());
        if (inserted) {
            CtcBeam beam = seed;
            beam.prefix = prefix;
            beam.pBlank = kNegativeInfinity;
            beam.pNonBlank = kNegativeInfinity;
            beams_.push_back(std::move(beam));
        }
        return beams_[found->second];
    }
    // The `width` best beams, ties in the order they were made.
    std::vector<CtcBeam> best(int width) {
        std::stable_sort(beams_.begin(), beams_.end(),
                         [](const CtcBeam &a, const CtcBeam &b) { return ordered(a.total()) > ordered(b.total()); });
        if (beams_.size() > static_cast<std::size_t>(std::max(width, 0)))
            beams_.resize(static_cast<std::size_t>(std::max(width, 0)));
        return std::move(beams_);
    }

private:
    std::vector<CtcBeam> beams_;
    std::unordered_map<int, std::size_t> index_;
};

std::vector<int> candidateIds(const std::vector<float> &row, int blankId, int count) {
    std::vector<int> ids;
    ids.reserve(row.size());
    for (int id = 0; id < static_cast<int>(row.size()); ++id)
        if (id != blankId)
            ids.push_back(id);
    const auto kept = std::min<std::size_t>(ids.size(), static_cast<std::size_t>(std::max(count, 0)));
    // Only the kept front part is sorted. Equal values are ordered by the smaller id, as
    // partial_sort is not stable and the order of expansion later decides ties between beams.
    std::partial_sort(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(kept), ids.end(), [&](int a, int b) {
        const float va = ordered(row[a]), vb = ordered(row[b]);
        return va > vb || (va == vb && a < b);
    });
    ids.resize(kept);
    return ids;
}

bool startsWord(const std::string &piece) {
    return piece.rfind(ASRConstants::sentencePieceWordBoundary, 0) == 0;
}

// What extending a beam with a piece does to its language-model state.
struct Extension {
    float delta = 0;
    std::string word;
    std::optional<std::string> prevWord;
};

// A word is scored only once the next word-start piece shows it is complete. With word "he",
// previous word "oh" and piece "▁w", the delta scores "he" after "oh", the new word is "w" and the
// previous word becomes "he". Without a model the words are not tracked at all.
Extension extensionWith(const CtcBeam &beam, const std::string &piece, const ARPALanguageModel *lm,
                        const CtcBeamSearchOptions &options) {
    if (lm == nullptr)
        return {0, beam.word, beam.prevWord};
    if (!startsWord(piece))
        return {0, beam.word + piece, beam.prevWord};
    std::string next = piece.substr(ASRConstants::sentencePieceWordBoundary.size());
    // No word has been built yet, as at the start of the text or after a bare word-start mark, so
    // there is nothing to score and the previous word stays.
    if (beam.word.empty())
        return {0, std::move(next), beam.prevWord};
    return {options.wordBonus + options.lmWeight * lm->score(beam.word, beam.prevWord), std::move(next), beam.word};
}

void expandBeam(const CtcBeam &beam, const std::vector<float> &row, const std::vector<int> &candidates, float blank,
                const CtcVocabulary &vocabulary, const ARPALanguageModel *lm, const CtcBeamSearchOptions &options,
                PrefixTree &tree, BeamSet &next) {
    const float total = beam.totalAcoustic();
    // A blank keeps the prefix whatever the beam ended in, so the whole acoustic total flows into
    // pBlank. The sum with the present value matters because several paths can reach one prefix
    // within a frame.
    CtcBeam &stay = next.entry(beam.prefix, beam);
    stay.pBlank = logAddExp(stay.pBlank, total + blank);
    const std::optional<int> last = tree.lastToken(beam.prefix);
    for (const int c : candidates) {
        const float v = row[c];
        const auto piece = vocabulary.find(c);
        // An id without a piece acts as an empty one: the prefix grows, the word does not, and
        // decoding skips the id later.
        const Extension extension =
            extensionWith(beam, piece == vocabulary.end() ? std::string() : piece->second, lm, options);
        CtcBeam seed = beam;
        seed.lmScore = beam.lmScore + extension.delta;
        seed.word = extension.word;
        seed.prevWord = extension.prevWord;
        const int extended = tree.extended(beam.prefix, c);
        // The same token again has two readings. After a non-blank it is the same sound continuing
        // and the prefix stays; after a blank it is a new occurrence and the prefix grows. With
        // pBlank -1, pNonBlank -2 and v -0.5, the old prefix receives -2.5 and the longer one
        // -1.5.
        if (last && *last == c) {
            CtcBeam &repeat = next.entry(beam.prefix, beam);
            repeat.pNonBlank = logAddExp(repeat.pNonBlank, beam.pNonBlank + v);
            CtcBeam &grown = next.entry(extended, seed);
            grown.pNonBlank = logAddExp(grown.pNonBlank, beam.pBlank + v);
        } else {
            CtcBeam &grown = next.entry(extended, seed);
            grown.pNonBlank = logAddExp(grown.pNonBlank, total + v);
        }
    }
}

} // namespace

float logAddExp(float a, float b) {
    // The early returns also cover two impossible sides, where the subtraction below would give
    // NaN.
    if (a == kNegativeInfinity)
        return b;
    if (b == kNegativeInfinity)
        return a;
    // Taking out the larger value makes its exponential exactly 1, so very small probabilities do
    // not underflow: -200 and -200 give -200 + ln 2, about -199.31, although e^-200 is zero in
    // single precision.
    const float m = a > b ? a : b;
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

std::string decodeCtcTokenIds(const std::vector<int> &ids, const CtcVocabulary &vocabulary) {
    std::string joined;
    for (const int id : ids)
        if (const auto piece = vocabulary.find(id); piece != vocabulary.end())
            joined += piece->second;
    std::string spaced;
    spaced.reserve(joined.size());
    for (std::size_t i = 0; i < joined.size();) {
        // The mark takes several bytes in UTF-8, so it is matched and skipped as a whole while
        // other bytes are copied one by one. Pieces "▁he", "llo" and "▁w" become " hello w", then
        // "hello w" once trimmed.
        if (joined.compare(i, ASRConstants::sentencePieceWordBoundary.size(), ASRConstants::sentencePieceWordBoundary) == 0) {
            spaced += ' ';
            i += ASRConstants::sentencePieceWordBoundary.size();
        } else {
            spaced += joined[i++];
        }
    }
    return platform::text::trimmedBlanks(spaced);
}

std::string ctcGreedyDecode(const CtcLogProbRows &logProbs, const CtcVocabulary &vocabulary, int blankId) {
    const auto ids = collapsedBestPath(logProbs.size(), blankId, [&](std::size_t t) -> std::optional<int> {
        const auto &row = logProbs[t];
        if (row.empty())
            return std::nullopt;
        return static_cast<int>(std::max_element(row.begin(), row.end()) - row.begin());
    });
    return decodeCtcTokenIds(ids, vocabulary);
}

std::string ctcGreedyDecode(const platform::ml::MLMultiArray &logProbs, const CtcVocabulary &vocabulary,
                            int blankId) {
    const ArrayView view(logProbs);
    const auto ids =
        collapsedBestPath(static_cast<std::size_t>(view.frames), blankId, [&](std::size_t t) -> std::optional<int> {
            if (view.ids == 0)
                return std::nullopt;
            const auto frame = static_cast<std::int64_t>(t);
            std::int64_t best = 0;
            float bestValue = view.at(frame, 0);
            for (std::int64_t v = 1; v < view.ids; ++v)
                if (const float value = view.at(frame, v); value > bestValue) {
                    best = v;
                    bestValue = value;
                }
            return static_cast<int>(best);
        });
    return decodeCtcTokenIds(ids, vocabulary);
}

std::string ctcBeamSearch(const CtcLogProbRows &logProbs, const CtcVocabulary &vocabulary,
                          const ARPALanguageModel *lm, const CtcBeamSearchOptions &options) {
    if (logProbs.empty() || logProbs.front().empty())
        return "";
    PrefixTree tree;
    CtcBeam start;
    // The empty prefix starts with probability 1, which is 0 as a logarithm, and counts as ending
    // in a blank so that any first token can extend it.
    start.pBlank = 0;
    std::vector<CtcBeam> beams{start};
    for (const auto &row : logProbs) {
        // A blank id outside the row makes blanks impossible for this frame instead of reading
        // past its end.
        const bool hasBlank = options.blankId >= 0 && options.blankId < static_cast<int>(row.size());
        const float blank = hasBlank ? row[options.blankId] : kNegativeInfinity;
        const auto candidates = candidateIds(row, options.blankId, options.tokenCandidates);
        BeamSet next;
        for (const auto &beam : beams)
            expandBeam(beam, row, candidates, blank, vocabulary, lm, options, tree, next);
        beams = next.best(options.beamWidth);
    }
    // The last word has no word-start piece after it, so it is scored here. This can change the
    // ranking, which is why the best beam is searched for again below instead of taking the first.
    if (lm != nullptr)
        for (auto &beam : beams)
            if (!beam.word.empty())
                beam.lmScore += options.wordBonus + options.lmWeight * lm->score(beam.word, beam.prevWord);
    // Stays null when the beam width left no beams; the result is then empty. The strict
    // comparison keeps the earlier beam on a tie.
    const CtcBeam *best = nullptr;
    for (const auto &beam : beams)
        if (best == nullptr || ordered(beam.total()) > ordered(best->total()))
            best = &beam;
    return best == nullptr ? std::string() : decodeCtcTokenIds(tree.tokens(best->prefix), vocabulary);
}

std::string ctcBeamSearch(const platform::ml::MLMultiArray &logProbs, const CtcVocabulary &vocabulary,
                          const ARPALanguageModel *lm, const CtcBeamSearchOptions &options) {
    return ctcBeamSearch(rowsOf(logProbs), vocabulary, lm, options);
}

} // namespace sonvale
