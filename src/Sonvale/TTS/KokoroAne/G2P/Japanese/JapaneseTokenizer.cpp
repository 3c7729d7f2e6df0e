/*
 * Finds the cheapest split of a text into words by a forward pass and a walk back. The text is
 * decoded into scalars with byte offsets, and Lattice::run visits them from left to right, adding
 * a node for each candidate word that starts where an earlier word ended. Each node keeps only its
 * cheapest predecessor, so bestPath can follow these links from the end of the text to the start.
 * The pass must go in text order, because a position reads the list of nodes ending there, which
 * earlier positions fill.
 */
#include "Sonvale/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.hpp"

#include "platform/text/Unicode.hpp"

#include <limits>
#include <set>

namespace sonvale {

namespace {

// One decoded character: `offset` and `length` count bytes of the input, so the scalars cover the
// text without gaps even where it is not valid UTF-8.
struct Scalar {
    std::size_t offset = 0;
    std::size_t length = 0;
    char32_t value = 0;
};

// A word that could start at the current position, from either lexicon. `featureOffset` belongs to
// the lexicon the entry came from, which `isUnknown` tells.
struct Candidate {
    std::int64_t byteLength = 0;
    std::int64_t leftID = 0;
    std::int64_t rightID = 0;
    std::int64_t cost = 0;
    std::int64_t featureOffset = 0;
    bool isUnknown = false;
};

// A word placed in the lattice. `cost` is the total of the cheapest path up to and including it,
// and `previous` is an index into the node list, not a pointer, because that list reallocates as
// it grows.
struct Node {
    std::size_t start = 0;
    std::size_t end = 0;
    std::int64_t cost = 0;
    std::int64_t rightID = 0;
    std::int64_t featureOffset = -1;
    bool isUnknown = false;
    std::int64_t charType = 0;
    std::int64_t previous = -1;
};

// Decodes one UTF-8 sequence at `offset`; an invalid one is one byte standing for U+FFFD.
Scalar decodeScalar(std::string_view bytes, std::size_t offset) {
    const auto byteAt = [&](std::size_t index) { return static_cast<unsigned char>(bytes[index]); };
    const unsigned char lead = byteAt(offset);
    if (lead < 0x80)
        return {offset, 1, lead};
    // C0 and C1 could only start overlong forms and F5 and above would pass U+10FFFF, so they get
    // length 0 and count as invalid.
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    const Scalar invalid{offset, 1, U'\uFFFD'};
    if (length == 0 || offset + length > bytes.size())
        return invalid;
    // Keeps the payload bits of the lead byte: for three bytes the mask is 0x0F, so E3 81 82 gives
    // 3, then 0xC1, then 0x3042 (あ).
    char32_t value = lead & (0x7F >> length);
    for (std::size_t index = 1; index < length; ++index) {
        const unsigned char next = byteAt(offset + index);
        if ((next & 0xC0) != 0x80)
            return invalid;
        value = value << 6 | (next & 0x3F);
    }
    // Rejects values that fit in a shorter sequence, as well as surrogates, which UTF-8 does not
    // allow.
    const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return invalid;
    return {offset, length, value};
}

std::vector<Scalar> scalarList(std::string_view bytes) {
    std::vector<Scalar> scalars;
    for (std::size_t offset = 0; offset < bytes.size();) {
        scalars.push_back(decodeScalar(bytes, offset));
        offset += scalars.back().length;
    }
    return scalars;
}

class Lattice {
public:
    // One slot more than there are bytes, so that words ending at the end of the text have a list
    // too.
    Lattice(const JapaneseMecabDictionary &dictionary, std::string_view bytes)
        : dictionary_(dictionary), bytes_(bytes), scalars_(scalarList(bytes)), endingAt_(bytes.size() + 1) {
        // Node 0 is the start of the text, with cost 0 and right ID 0. It is no word, and the code
        // below relies on its index being 0.
        nodes_.push_back(Node{});
        endingAt_[0].push_back(0);
    }

    std::vector<JapaneseTokenizer::Word> run() {
        for (std::size_t position = 0; position < scalars_.size(); ++position)
            extend(position);
        return bestPath();
    }

private:
    void extend(std::size_t position) {
        const Scalar &scalar = scalars_[position];
        const std::vector<std::int64_t> &arriving = endingAt_[scalar.offset];
        // No path reaches this offset, so a word starting here could not be joined to anything.
        if (arriving.empty())
            return;
        // White space makes no node: the paths that reach it are handed on to the offset behind
        // it, so the words on either side connect directly. The two lists are always different
        // ones, since a scalar is at least one byte long.
        if (platform::text::isWhiteSpace(scalar.value)) {
            auto &after = endingAt_[scalar.offset + scalar.length];
            after.insert(after.end(), arriving.begin(), arriving.end());
            return;
        }
        std::vector<Candidate> candidates;
        for (const auto &entry : dictionary_.system().entries(bytes_, scalar.offset))
            candidates.push_back(
                {entry.byteLength, entry.leftID, entry.rightID, entry.cost, entry.featureOffset, false});
        const auto info = dictionary_.charInfo(scalar.value);
        // Unknown words are tried when the dictionary has nothing here, or beside its words when
        // the category asks for it.
        if (candidates.empty() || info.invoke)
            addUnknownCandidates(position, info, candidates);
        // Copy: appending nodes below may grow the list this position reads from when a candidate is
        // empty, and must never change the set of predecessors.
        const std::vector<std::int64_t> predecessors = arriving;
        for (const Candidate &candidate : candidates)
            addNode(scalar.offset, candidate, info.defaultCategory, predecessors);
    }

    void addUnknownCandidates(std::size_t position, const JapaneseMecabDictionary::CharInfo &info,
                              std::vector<Candidate> &candidates) const {
        // A category above 31 has no bit in the mask. It becomes 0, inRun then never holds, and
        // the fallback below proposes the single character.
        const std::int64_t mask = info.defaultCategory <= 31 ? std::int64_t{1} << info.defaultCategory : 0;
        const auto inRun = [&](std::size_t index) {
            return (dictionary_.charInfo(scalars_[index].value).categoryMask & mask) != 0;
        };
        // The lengths are proposed in ascending order. Words of different lengths from one start end at
        // different offsets, so the order never decides a tie between them.
        std::set<std::int64_t> lengths;
        // A grouping category proposes the whole run as one word. With three characters of three
        // bytes each and an unknownLength of 2, this adds 9 and the loop below adds 3 and 6; the
        // set drops a length proposed twice.
        if (info.group) {
            std::int64_t total = 0;
            for (std::size_t index = position; index < scalars_.size() && inRun(index); ++index)
                total += static_cast<std::int64_t>(scalars_[index].length);
            if (total > 0)
                lengths.insert(total);
        }
        std::int64_t total = 0;
        for (std::int64_t k = 1; k <= info.unknownLength; ++k) {
            const std::size_t index = position + static_cast<std::size_t>(k) - 1;
            if (index >= scalars_.size() || !inRun(index))
                break;
            total += static_cast<std::int64_t>(scalars_[index].length);
            lengths.insert(total);
        }
        if (lengths.empty())
            lengths.insert(static_cast<std::int64_t>(scalars_[position].length));

        const auto &names = dictionary_.categoryNames();
        const std::string name = info.defaultCategory < static_cast<std::int64_t>(names.size())
                                     ? names[static_cast<std::size_t>(info.defaultCategory)]
                                     : std::string("DEFAULT");
        // The unknown lexicon is keyed by category name. Without entries for it no candidate is
        // added, and if the dictionary has none either, no path goes on from this position.
        const auto entries = dictionary_.unknown().entriesForExactKey(name);
        for (const std::int64_t length : lengths)
            for (const auto &entry : entries)
                candidates.push_back({length, entry.leftID, entry.rightID, entry.cost, entry.featureOffset, true});
    }

    // Viterbi step: of all paths ending at `start`, only the cheapest is linked. `predecessors`
    // must not be empty, or the node would get no link and the maximum cost.
    void addNode(std::size_t start, const Candidate &candidate, std::int64_t charType,
                 const std::vector<std::int64_t> &predecessors) {
        std::int64_t best = -1;
        std::int64_t bestCost = std::numeric_limits<std::int64_t>::max();
        for (const std::int64_t index : predecessors) {
            const Node &previous = nodes_[static_cast<std::size_t>(index)];
            const std::int64_t cost =
                previous.cost + candidate.cost + dictionary_.connectionCost(previous.rightID, candidate.leftID);
            // The strict comparison keeps the earlier predecessor on a tie, so the result depends
            // on the order in which nodes were made.
            if (best < 0 || cost < bestCost) {
                best = index;
                bestCost = cost;
            }
        }
        const std::size_t end = start + static_cast<std::size_t>(candidate.byteLength);
        nodes_.push_back(
            {start, end, bestCost, candidate.rightID, candidate.featureOffset, candidate.isUnknown, charType, best});
        endingAt_[end].push_back(static_cast<std::int64_t>(nodes_.size() - 1));
    }

    std::vector<JapaneseTokenizer::Word> bestPath() const {
        std::int64_t best = -1;
        std::int64_t bestCost = std::numeric_limits<std::int64_t>::max();
        for (const std::int64_t index : endingAt_[bytes_.size()]) {
            // Node 0 arrives here when the text is nothing but white space, and must not count as
            // a word.
            if (index == 0)
                continue;
            const Node &node = nodes_[static_cast<std::size_t>(index)];
            // Closes the path with the connection to the end of the text, which has left ID 0.
            const std::int64_t cost = node.cost + dictionary_.connectionCost(node.rightID, 0);
            if (best < 0 || cost < bestCost) {
                best = index;
                bestCost = cost;
            }
        }
        std::vector<JapaneseTokenizer::Word> words;
        // Stops at node 0, and does not start at all when `best` is still -1 because no path
        // reached the end. Words are gathered last to first and returned reversed.
        for (std::int64_t index = best; index >= 1; index = nodes_[static_cast<std::size_t>(index)].previous)
            words.push_back(word(nodes_[static_cast<std::size_t>(index)]));
        return {words.rbegin(), words.rend()};
    }

    JapaneseTokenizer::Word word(const Node &node) const {
        JapaneseTokenizer::Word word;
        word.surface = platform::text::repairedUtf8(bytes_.substr(node.start, node.end - node.start));
        word.charType = node.charType;
        word.isUnknown = node.isUnknown;
        // An unknown word keeps `pron` and `kana` empty: its feature offset points into the other
        // lexicon and must not be looked up in this one.
        if (!node.isUnknown) {
            auto feature = dictionary_.system().feature(node.featureOffset);
            word.pron = std::move(feature.pron);
            word.kana = std::move(feature.kana);
        }
        return word;
    }

    // The dictionary and the text are borrowed, so both must outlive the lattice; tokenize uses it
    // within a single expression.
    const JapaneseMecabDictionary &dictionary_;
    std::string_view bytes_;
    std::vector<Scalar> scalars_;
    std::vector<Node> nodes_;
    // Indexed by byte offset: the nodes ending there, in the order they were made.
    std::vector<std::vector<std::int64_t>> endingAt_;
};

} // namespace

JapaneseTokenizer::JapaneseTokenizer(JapaneseMecabDictionary dictionary) : dictionary_(std::move(dictionary)) {}

std::vector<JapaneseTokenizer::Word> JapaneseTokenizer::tokenize(std::string_view text) const {
    if (text.empty())
        return {};
    return Lattice(dictionary_, text).run();
}

} // namespace sonvale
