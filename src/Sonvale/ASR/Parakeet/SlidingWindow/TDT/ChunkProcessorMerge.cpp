/*
 * Joins the token lists of two overlapping audio chunks into one and tidies token lists around the
 * seam. mergeChunks gathers the tokens near the seam in a MergeContext and takes the first
 * approach that fits: plain concatenation, a join along a contiguous run of matches, a join along
 * a common subsequence, or a cut at the middle. The splice-safe ids and case-variant ids are
 * derived from the vocabulary and are optional inputs; without them the merge ignores word
 * boundaries and compares plain ids. Raising timestamps and collapsing repeated words are separate
 * steps over a whole list and need no merge state.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include "Sonvale/ASR/Parakeet/TokenDeduplication/SequenceMatcher.hpp"
#include "platform/text/Unicode.hpp"
#include "platform/text/UnicodeCategories.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace sonvale {

namespace {

// A token of an overlap window with its position in its own chunk list and its one-frame span.
struct IndexedToken {
    int index = 0;
    ChunkToken token;
    double start = 0.0;
    double end = 0.0;
};

using Tokens = std::vector<ChunkToken>;
using IndexPair = std::pair<int, int>;
using TokenIdSet = ChunkProcessor::TokenIdSet;
using CanonicalIdMap = ChunkProcessor::CanonicalIdMap;

// Timestamps count frames of 80 ms, so timestamp 25 starts at 2.0 s.
constexpr double frameSeconds = 0.08;
constexpr std::string_view wordStartMark = "\u2581";

double startSeconds(const ChunkToken &token) {
    return token.timestamp * frameSeconds;
}

// Every time comparison spans one frame from the token's start, whatever its predicted duration.
double endSeconds(const ChunkToken &token) {
    return startSeconds(token) + frameSeconds;
}

bool startsWord(std::string_view piece) {
    return piece.starts_with(wordStartMark) || piece.starts_with(' ');
}

// Drops one leading mark at most. U+2581 takes three bytes in UTF-8, so the cut uses the size of
// the mark and not 1.
std::string_view withoutWordMark(std::string_view piece) {
    if (piece.starts_with(wordStartMark))
        return piece.substr(wordStartMark.size());
    if (piece.starts_with(' '))
        return piece.substr(1);
    return piece;
}

bool isSafe(const TokenIdSet &safeIds, const ChunkToken &token) {
    return safeIds.contains(token.token);
}

// Copies the half-open range [from, to). An empty or reversed range adds nothing, so callers may
// pass a start at the end of the list; `to` must not exceed the source size.
void append(Tokens &result, const Tokens &source, std::size_t from, std::size_t to) {
    if (from < to)
        result.insert(result.end(), source.begin() + static_cast<std::ptrdiff_t>(from),
                      source.begin() + static_cast<std::ptrdiff_t>(to));
}

void appendFrom(Tokens &result, const Tokens &source, std::size_t from) {
    append(result, source, from, source.size());
}

// The first position at or after `from` holding a splice-safe token, if any.
std::optional<std::size_t> firstSafeAtOrAfter(const Tokens &tokens, std::size_t from, const TokenIdSet &safeIds) {
    for (std::size_t at = from; at < tokens.size(); ++at)
        if (isSafe(safeIds, tokens[at]))
            return at;
    return std::nullopt;
}

// The position of the word-initial token of the word that holds `end`: the nearest splice-safe token
// at or before it.
std::optional<std::size_t> wordInitialIndex(const Tokens &tokens, std::ptrdiff_t end, const TokenIdSet &safeIds) {
    // The index is signed so that an empty list starts at -1 and skips the loop; an `end` past the
    // list is pulled back to the last token.
    for (std::ptrdiff_t at = std::min<std::ptrdiff_t>(end, static_cast<std::ptrdiff_t>(tokens.size()) - 1); at >= 0;
         --at)
        if (isSafe(safeIds, tokens[static_cast<std::size_t>(at)]))
            return static_cast<std::size_t>(at);
    return std::nullopt;
}

// Removes the list's last word (from its last splice-safe token on); false when the list holds none.
bool popSeamWord(Tokens &tokens, const TokenIdSet &safeIds) {
    // A list without a splice-safe token is left untouched, which lets appendTail fall back to
    // another way of finishing the word.
    const auto initial = wordInitialIndex(tokens, static_cast<std::ptrdiff_t>(tokens.size()) - 1, safeIds);
    if (!initial)
        return false;
    tokens.resize(*initial);
    return true;
}

// The arguments of one seam, shared by the steps of the merge.
struct MergeContext {
    // The lists and the optional id tables are borrowed, so a context must not outlive the
    // mergeChunks call that builds it.
    const Tokens &left;
    const Tokens &right;
    const std::optional<TokenIdSet> &spliceSafeTokenIds;
    const std::optional<CanonicalIdMap> &caseVariantIds;
    double overlapSeconds;
    double leftEnd;
    double rightStart;
    // Both windows are filled after construction. Matching works on positions in these windows,
    // and `index` leads back to the full lists.
    std::vector<IndexedToken> overlapLeft;
    std::vector<IndexedToken> overlapRight;

    // Same word (same id, or same case-variant group) and starts less than half the overlap apart.
    bool matches(const IndexedToken &a, const IndexedToken &b) const {
        // The limit is exclusive. With a 2.0 s overlap it is 1.0 s, so equal tokens 12 frames
        // apart (0.96 s) match and 13 frames apart (1.04 s) do not.
        if (std::abs(a.start - b.start) >= overlapSeconds * 0.5)
            return false;
        if (a.token.token == b.token.token)
            return true;
        if (!caseVariantIds || caseVariantIds->empty())
            return false;
        const auto first = caseVariantIds->find(a.token.token);
        const auto second = caseVariantIds->find(b.token.token);
        // Both ids need an entry before their groups are compared: an id without a case variant is
        // not in the map, and end() must not be dereferenced.
        return first != caseVariantIds->end() && second != caseVariantIds->end() && first->second == second->second;
    }

    // The longest run of consecutive matching pairs; the first found wins among equally long runs.
    std::vector<IndexPair> longestContiguousRun() const {
        std::vector<IndexPair> best;
        const int leftCount = static_cast<int>(overlapLeft.size());
        const int rightCount = static_cast<int>(overlapRight.size());
        for (int i = 0; i < leftCount; ++i)
            for (int j = 0; j < rightCount; ++j) {
                // Extends from (i, j) with both positions rising by one, so a single mismatch ends
                // the run. Each start pair is tried afresh, which makes the cost grow with both
                // window sizes and the run length.
                std::vector<IndexPair> run;
                for (int n = 0; i + n < leftCount && j + n < rightCount &&
                                matches(overlapLeft[static_cast<std::size_t>(i + n)],
                                        overlapRight[static_cast<std::size_t>(j + n)]);
                     ++n)
                    run.emplace_back(i + n, j + n);
                if (run.size() > best.size())
                    best = std::move(run);
            }
        return best;
    }

    // Cuts both lists at the middle of the seam, moving the cuts forward to word starts when the
    // splice-safe ids are known.
    Tokens midpointCut() const {
        // With leftEnd at 10.0 s and rightStart at 8.0 s the middle is 9.0 s: before any shift to
        // a word start, left tokens starting earlier stay and right tokens starting at 9.0 s or
        // later follow. The search relies on ascending timestamps and gives the list size when no
        // token starts that late.
        const double middle = (leftEnd + rightStart) / 2;
        const auto firstAtOrAfterMiddle = [middle](const Tokens &tokens) {
            const auto at = std::find_if(tokens.begin(), tokens.end(),
                                         [middle](const ChunkToken &token) { return startSeconds(token) >= middle; });
            return static_cast<std::size_t>(at - tokens.begin());
        };
        std::size_t leftCut = firstAtOrAfterMiddle(left);
        std::size_t rightCut = firstAtOrAfterMiddle(right);
        if (spliceSafeTokenIds) {
            // A word that began before the middle is finished from the left list; if no later word
            // start exists, the whole left tail stays. A cut at 0 is not moved, so the left list
            // then adds nothing.
            if (leftCut > 0 && leftCut < left.size())
                leftCut = firstSafeAtOrAfter(left, leftCut, *spliceSafeTokenIds).value_or(left.size());
            // Here a missing word start leaves the cut where it was, so the right tail is kept and
            // not lost.
            rightCut = firstSafeAtOrAfter(right, rightCut, *spliceSafeTokenIds).value_or(rightCut);
        }
        Tokens result;
        result.reserve(leftCut + (right.size() - std::min(rightCut, right.size())));
        append(result, left, 0, leftCut);
        appendFrom(result, right, rightCut);
        return result;
    }

    // Joins the lists along matched pairs of overlap positions (ascending in both).
    Tokens mergeUsingMatches(const std::vector<IndexPair> &matches) const {
        // The matches must not be empty, because front() and back() are read below. mergeChunks
        // ensures this: an accepted run has at least one pair, and an empty subsequence goes to
        // midpointCut instead.
        std::vector<IndexPair> positions;
        positions.reserve(matches.size());
        for (const auto &[p, q] : matches)
            positions.emplace_back(overlapLeft[static_cast<std::size_t>(p)].index,
                                   overlapRight[static_cast<std::size_t>(q)].index);

        Tokens result;
        result.reserve(left.size() + right.size());
        // Before the first match only the left list counts; right tokens ahead of that match are
        // dropped.
        append(result, left, 0, static_cast<std::size_t>(positions.front().first));
        for (std::size_t k = 0; k < positions.size(); ++k) {
            const auto [li, ri] = positions[k];
            // The matched token is copied from the left list, so its id and timestamp win where
            // the right list holds a case variant or a slightly different time.
            result.push_back(left[static_cast<std::size_t>(li)]);
            if (k + 1 == positions.size())
                break;
            // For matches at (5, 1) and (7, 4) the right list has two tokens in between and the
            // left has one, so right tokens 2 and 3 are taken and left token 6 is dropped.
            const auto [nextLi, nextRi] = positions[k + 1];
            // Between two matches the side that decoded more tokens wins; the left side on a tie.
            if (nextRi - ri > nextLi - li)
                append(result, right, static_cast<std::size_t>(ri + 1), static_cast<std::size_t>(nextRi));
            else
                append(result, left, static_cast<std::size_t>(li + 1), static_cast<std::size_t>(nextLi));
        }
        appendTail(result, static_cast<std::size_t>(positions.back().first),
                   static_cast<std::size_t>(positions.back().second));
        return result;
    }

    // Continues after the last match from the right list, without splitting the word at the seam.
    void appendTail(Tokens &result, std::size_t lastLeft, std::size_t lastRight) const {
        // If the last match is the final right token, the result ends there, and left tokens after
        // the match are not added.
        const std::size_t next = lastRight + 1;
        if (next >= right.size())
            return;
        // Without the id set word boundaries are unknown, so the right list simply continues; the
        // same holds when its next token starts a new word or is punctuation.
        if (!spliceSafeTokenIds || isSafe(*spliceSafeTokenIds, right[next])) {
            appendFrom(result, right, next);
            return;
        }
        // The last matched word goes on in the right list: take it whole from there.
        const auto &safeIds = *spliceSafeTokenIds;
        // If the left has "▁trans" "port" and the right "▁trans" "form", with the last match on
        // "▁trans", that token is removed from the result and "▁trans" "form" is copied from the
        // right. The word start in the right list is looked up first, since popSeamWord changes
        // the result and may only run when a replacement exists.
        if (const auto initial = wordInitialIndex(right, static_cast<std::ptrdiff_t>(lastRight), safeIds);
            initial && popSeamWord(result, safeIds)) {
            appendFrom(result, right, *initial);
            return;
        }
        // Otherwise finish the word from the left and resume the right list at its next word.
        for (std::size_t at = lastLeft + 1; at < left.size() && !isSafe(safeIds, left[at]); ++at)
            result.push_back(left[at]);
        // With no later word start in the right list, its remaining tokens are taken from `next`
        // on and not discarded.
        appendFrom(result, right, firstSafeAtOrAfter(right, next, safeIds).value_or(next));
    }
};

} // namespace

// Both lists must be in ascending time order on a shared clock, since the seam is measured from
// left.back() and right.front() alone. An empty list yields the other one unchanged.
std::vector<ChunkToken> ChunkProcessor::mergeChunks(const std::vector<ChunkToken> &left,
                                                    const std::vector<ChunkToken> &right,
                                                    const std::optional<TokenIdSet> &spliceSafeTokenIds,
                                                    const std::optional<CanonicalIdMap> &caseVariantIds) const {
    if (left.empty())
        return right;
    if (right.empty())
        return left;
    // Aggregate initialisation goes by position, so these values must follow the field order of
    // MergeContext.
    MergeContext seam{left,
                      right,
                      spliceSafeTokenIds,
                      caseVariantIds,
                      overlapSeconds_,
                      endSeconds(left.back()),
                      startSeconds(right.front()),
                      {},
                      {}};
    // The lists do not overlap in time, so nothing can be duplicated: a last left token at frame
    // 100 ends at 8.08 s, before a right list that starts at frame 102 (8.16 s).
    if (seam.leftEnd <= seam.rightStart) {
        Tokens joined = left;
        joined.insert(joined.end(), right.begin(), right.end());
        return joined;
    }

    const double overlap = overlapSeconds_;
    // Each window reaches one overlap beyond the seam, so that shifted timestamps still find their
    // partner. With rightStart 8.0 s, leftEnd 10.0 s and a 2.0 s overlap, it takes left tokens
    // ending after 6.0 s and right tokens starting before 12.0 s.
    for (std::size_t at = 0; at < left.size(); ++at)
        if (endSeconds(left[at]) > seam.rightStart - overlap)
            seam.overlapLeft.push_back({static_cast<int>(at), left[at], startSeconds(left[at]), endSeconds(left[at])});
    for (std::size_t at = 0; at < right.size(); ++at)
        if (startSeconds(right[at]) < seam.leftEnd + overlap)
            seam.overlapRight.push_back(
                {static_cast<int>(at), right[at], startSeconds(right[at]), endSeconds(right[at])});
    if (seam.overlapLeft.size() < 2 || seam.overlapRight.size() < 2)
        return seam.midpointCut();

    const std::vector<IndexPair> run = seam.longestContiguousRun();
    // The run must cover about half of the left window: 9 tokens ask for 4 matches, 2 or 3 tokens
    // ask for 1. The minimum is never 0, so an accepted run always holds a pair.
    const std::size_t minimumRun = std::max<std::size_t>(seam.overlapLeft.size(), 3) / 2;
    if (run.size() >= minimumRun)
        return seam.mergeUsingMatches(run);

    // Unlike the run, a subsequence may skip tokens on either side, so it can still tie the lists
    // together when the two decodings differ in places. mergeUsingMatches fills the skipped
    // stretches.
    const auto common = SequenceMatcher::findLongestCommonSubsequence(
        seam.overlapLeft, seam.overlapRight,
        [&seam](const IndexedToken &a, const IndexedToken &b) { return seam.matches(a, b); });
    if (common.empty())
        return seam.midpointCut();
    std::vector<IndexPair> pairs;
    pairs.reserve(common.size());
    for (const SequenceMatch &match : common)
        pairs.emplace_back(match.leftStartIndex, match.rightStartIndex);
    return seam.mergeUsingMatches(pairs);
}

// A continuation piece such as "ing" is refused, because a list spliced in from there would attach
// it to a foreign word.
bool ChunkProcessor::isSpliceSafePiece(std::string_view piece) {
    return !piece.empty() && (startsWord(piece) || platform::text::isPunctuationOrSymbolsOnly(piece));
}

// An empty vocabulary gives nullopt and not an empty set: nullopt turns the word-boundary handling
// off, while an empty set would make every token count as the inside of a word.
std::optional<ChunkProcessor::TokenIdSet> ChunkProcessor::spliceSafeTokenIds(const Vocabulary &vocabulary) {
    if (vocabulary.empty())
        return std::nullopt;
    TokenIdSet safeIds;
    for (const auto &[id, piece] : vocabulary)
        if (isSpliceSafePiece(piece))
            safeIds.insert(id);
    return safeIds;
}

// Maps each id that has case variants to one id for its group. If "▁The" is 7 and "▁the" is 12,
// both map to 12, the member already in lower case; without such a member the smallest id is used.
// The word mark is part of the key, so "▁the" and "the" stay apart.
std::optional<ChunkProcessor::CanonicalIdMap> ChunkProcessor::caseVariantCanonicalIds(const Vocabulary &vocabulary) {
    if (vocabulary.empty())
        return std::nullopt;
    // Keys are composed lower-case forms, so that pieces group under canonical equivalence; an ordered
    // map and sorted members keep the choice independent of the vocabulary's hash order.
    std::map<std::string, std::vector<int>> groups;
    for (const auto &[id, piece] : vocabulary)
        groups[platform::text::canonicallyComposed(platform::text::lowercased(piece))].push_back(id);

    CanonicalIdMap canonical;
    for (auto &[key, ids] : groups) {
        // Ids without a variant get no entry; the plain id comparison in MergeContext::matches
        // covers them.
        if (ids.size() < 2)
            continue;
        std::sort(ids.begin(), ids.end());
        const auto lowerCaseMember = std::find_if(ids.begin(), ids.end(), [&](int id) {
            return platform::text::canonicallyComposed(vocabulary.at(id)) == key;
        });
        const int target = lowerCaseMember != ids.end() ? *lowerCaseMember : ids.front();
        for (const int id : ids)
            canonical[id] = target;
    }
    if (canonical.empty())
        return std::nullopt;
    return canonical;
}

// Raises each timestamp to the highest one before it, so 10, 14, 12, 15 becomes 10, 14, 14, 15.
// Order, count and the other token fields stay as they are.
std::vector<ChunkToken> ChunkProcessor::enforceMonotonicTimestamps(std::vector<ChunkToken> tokens) {
    if (tokens.size() < 2)
        return tokens;
    int highest = tokens.front().timestamp;
    for (auto &token : tokens) {
        token.timestamp = std::max(token.timestamp, highest);
        highest = token.timestamp;
    }
    return tokens;
}

namespace {

// A word with all its tokens, so that dropping it removes every piece at once. `core` is the text
// without word marks and outer punctuation, and the start is that of the first token.
struct Word {
    Tokens tokens;
    std::string core;
    std::string lowerCore;
    int startTimestamp = 0;
    bool endsSentence = false;
};

std::vector<Word> wordsOf(const Tokens &tokens, const ChunkProcessor::Vocabulary &vocabulary) {
    std::vector<Word> words;
    // Runs parallel to `words` and holds the raw text, which is trimmed only once all pieces of a
    // word are joined; trimming piece by piece would also strip punctuation inside the word.
    std::vector<std::string> texts;
    for (std::size_t at = 0; at < tokens.size(); ++at) {
        const auto entry = vocabulary.find(tokens[at].token);
        const std::string_view piece = entry == vocabulary.end() ? std::string_view{} : std::string_view{entry->second};
        // The first token opens a word even if it is a continuation, so words.back() is valid
        // below. An unknown id has an empty piece and joins the current word, which keeps its
        // token in the output.
        if (at == 0 || startsWord(piece)) {
            words.push_back({{}, {}, {}, tokens[at].timestamp, false});
            texts.emplace_back();
        }
        words.back().tokens.push_back(tokens[at]);
        texts.back() += withoutWordMark(piece);
    }
    for (std::size_t at = 0; at < words.size(); ++at) {
        const std::string &text = texts[at];
        words[at].core = platform::text::trimmedPunctuationAndBlanks(text);
        words[at].lowerCore = platform::text::lowercased(words[at].core);
        // Read from the untrimmed text, as the core has already lost its closing punctuation.
        // These signs are single bytes in UTF-8, so checking the last byte is enough.
        words[at].endsSentence = !text.empty() && std::string_view(".?!:").find(text.back()) != std::string_view::npos;
    }
    return words;
}

bool holdsCapitals(const Word &word) {
    return !platform::text::canonicallyEqual(word.core, word.lowerCore);
}

} // namespace

std::vector<ChunkToken> ChunkProcessor::collapseSeamWordDuplicates(const std::vector<ChunkToken> &tokens,
                                                                   const Vocabulary &vocabulary) const {
    if (vocabulary.empty() || tokens.size() < 2)
        return tokens;
    // The allowed distance in frames, measured from word start to word start: a 2.0 s overlap
    // gives 25.
    const auto maxGap = std::llround(overlapSeconds_ / frameSeconds);
    const std::vector<Word> words = wordsOf(tokens, vocabulary);

    // The same word written with other capitals right after itself, within the overlap and not across
    // a sentence end.
    const auto isCaseVariantRepeat = [maxGap](const Word &previous, const Word &current) {
        // Repeats in the same spelling are left alone: "that that" stays, while "That that" within
        // the gap is reduced to "that".
        return !previous.core.empty() && !current.core.empty() &&
               !platform::text::canonicallyEqual(previous.core, current.core) &&
               platform::text::canonicallyEqual(previous.lowerCore, current.lowerCore) &&
               platform::text::startsWithLetter(current.core) && !previous.endsSentence &&
               static_cast<long long>(current.startTimestamp) - previous.startTimestamp <= maxGap;
    };

    std::vector<bool> retained(words.size(), true);
    // The last retained word. It stays put when the current word is dropped, so a further repeat
    // is compared with the survivor: "The the The" ends as the single "the".
    std::optional<std::size_t> reference;
    for (std::size_t current = 0; current < words.size(); ++current) {
        if (!reference || !isCaseVariantRepeat(words[*reference], words[current])) {
            reference = current;
        } else if (holdsCapitals(words[current])) {
            retained[current] = false;
        } else if (holdsCapitals(words[*reference])) {
            retained[*reference] = false;
            reference = current;
        } else {
            retained[current] = false;
        }
    }

    Tokens result;
    result.reserve(tokens.size());
    for (std::size_t at = 0; at < words.size(); ++at)
        if (retained[at])
            result.insert(result.end(), words[at].tokens.begin(), words[at].tokens.end());
    return result;
}

} // namespace sonvale
