// Word notions over vocabulary pieces and the reconciliation of a window seam.
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include "platform/text/Unicode.hpp"
#include "platform/text/UnicodeCategories.hpp"

#include <algorithm>
#include <cstdlib>

namespace sonvale {

namespace {

// The mark takes three bytes in UTF-8, so the helpers advance by its size and not by one.
constexpr std::string_view kWordMark = "\u2581";

bool isBoundaryPiece(std::string_view piece) {
    return piece.starts_with(kWordMark) || piece.starts_with(' ');
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trimmedSpacesAndTabs(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Without one leading word mark, trimmed of spaces and tabs.
std::string_view strippedText(std::string_view piece) {
    if (piece.starts_with(kWordMark))
        piece.remove_prefix(kWordMark.size());
    return trimmedSpacesAndTabs(piece);
}

// Empty text is not punctuation. A piece that is only a word mark therefore counts as a word
// start, though its core is empty.
bool isAllPunctuation(std::string_view text) {
    if (text.empty())
        return false;
    const std::u32string scalars = platform::text::unicodeScalars(text);
    return std::all_of(scalars.begin(), scalars.end(), platform::text::isPunctuationScalar);
}

// Compares the whole text, so a joiner that still carries a word mark does not match until the
// mark is removed.
bool isJoiner(std::string_view text) {
    return text == "'" || text == "\u2019" || text == "-";
}

std::string withoutWordMarks(std::string_view piece) {
    std::string text;
    // Copying byte by byte cannot split a mark, since in UTF-8 its byte sequence can only begin at
    // a character boundary.
    while (!piece.empty()) {
        if (piece.starts_with(kWordMark)) {
            piece.remove_prefix(kWordMark.size());
        } else {
            text += piece.front();
            piece.remove_prefix(1);
        }
    }
    return text;
}

// A piece inside a word: no boundary, and not made of punctuation alone.
bool continuesWord(std::string_view piece) {
    return !isBoundaryPiece(piece) && !isAllPunctuation(strippedText(piece));
}

// Past the pieces from `from` that continue a word, a joiner between two such pieces included.
std::size_t pastContinuation(const std::vector<std::string> &pieces, std::size_t from) {
    std::size_t at = from;
    while (at < pieces.size()) {
        if (continuesWord(pieces[at]))
            ++at;
        else if (isJoiner(pieces[at]) && at + 1 < pieces.size() && continuesWord(pieces[at + 1]))
            at += 2;
        else
            break;
    }
    return at;
}

std::vector<std::string> slice(const std::vector<std::string> &pieces, std::size_t from, std::size_t to) {
    // Both ends are clamped to the size, so an index past the end gives a shorter or empty slice.
    return {pieces.begin() + static_cast<std::ptrdiff_t>(std::min(from, pieces.size())),
            pieces.begin() + static_cast<std::ptrdiff_t>(std::min(to, pieces.size()))};
}

bool isSkippablePunctuation(const std::vector<std::string> &pieces, const std::vector<int> &frames, std::size_t at,
                            int notAfterFrame) {
    return AsrManager::isPunctuationPiece(pieces[at]) && !AsrManager::startsWordPiece(pieces, at) &&
           frames[at] <= notAfterFrame;
}

} // namespace

bool AsrManager::isPunctuationPiece(std::string_view piece) {
    return isAllPunctuation(strippedText(piece));
}

bool AsrManager::startsWordPiece(const std::vector<std::string> &pieces, std::size_t index) {
    const std::string &piece = pieces.at(index);
    if (!isBoundaryPiece(piece))
        return false;
    if (!isPunctuationPiece(piece))
        return true;
    return isJoiner(trimmedSpacesAndTabs(withoutWordMarks(piece))) && index + 1 < pieces.size() &&
           !isBoundaryPiece(pieces[index + 1]) && !isPunctuationPiece(pieces[index + 1]);
}

std::size_t AsrManager::wordExtent(const std::vector<std::string> &pieces, std::size_t from) {
    return pastContinuation(pieces, from + 1);
}

std::string AsrManager::wordCore(const std::vector<std::string> &pieces) {
    std::string joined;
    for (const auto &piece : pieces)
        joined += piece;
    std::string spaced;
    std::string_view rest = joined;
    while (!rest.empty()) {
        if (rest.starts_with(kWordMark)) {
            spaced += ' ';
            rest.remove_prefix(kWordMark.size());
        } else if (rest.starts_with("\u2019")) {
            spaced += '\'';
            rest.remove_prefix(std::string_view("\u2019").size());
        } else {
            spaced += rest.front();
            rest.remove_prefix(1);
        }
    }
    return platform::text::trimmedScalars(platform::text::lowercased(spaced), [](char32_t scalar) {
        return scalar == U' ' || scalar == U'\t' || platform::text::isPunctuationScalar(scalar);
    });
}

// Pairs each word's core with the frame of its first piece. Pieces before the first word start are
// passed over.
std::vector<AsrManager::WordAtFrame> AsrManager::words(const std::vector<std::string> &pieces,
                                                       const std::vector<int> &timestamps, std::size_t upTo) {
    const std::size_t n = std::min({pieces.size(), timestamps.size(), upTo});
    std::vector<WordAtFrame> found;
    std::size_t i = 0;
    while (i < n) {
        if (!startsWordPiece(pieces, i)) {
            ++i;
            continue;
        }
        // The extent is measured on the full list, so it is clamped here to keep a word from
        // running past the limit.
        const std::size_t end = std::min(n, wordExtent(pieces, i));
        found.push_back({wordCore(slice(pieces, i, end)), timestamps[i]});
        i = end;
    }
    return found;
}

std::vector<std::string> AsrManager::firstWordPieces(const std::vector<std::string> &pieces) {
    for (std::size_t i = 0; i < pieces.size(); ++i)
        if (startsWordPiece(pieces, i))
            return slice(pieces, i, wordExtent(pieces, i));
    return {};
}

// Searches from the end for the last boundary piece, which may be marked punctuation. Index 0
// gives no result, since nothing would remain before the word; reconcileFinalWindowSeam likewise
// requires a start of at least 1.
std::optional<std::size_t> AsrManager::trailingWordStartIndex(const std::vector<std::string> &pieces) {
    for (std::size_t i = pieces.size(); i-- > 0;)
        if (isBoundaryPiece(pieces[i]))
            return i >= 1 ? std::optional(i) : std::nullopt;
    return std::nullopt;
}

// Decides how many tokens to drop from the end of the previous window and from the start of the
// current one. It drops repeats of earlier words, then settles which window keeps the word at the
// seam, and finally removes single tokens the kept text already has.
AsrManager::SeamReconciliation AsrManager::reconcileFinalWindowSeam(const SeamInputs &in) {
    const std::size_t n = in.previousTokens.size(), m = in.currentTokens.size();
    // The code below indexes pieces, tokens and frames in parallel and reads the first and largest
    // current frame, so unequal lengths or an empty current window end here.
    const bool consistent = in.trailingWordStart >= 1 && static_cast<std::size_t>(in.trailingWordStart) < n &&
                            in.previousTimestamps.size() == n && in.currentTimestamps.size() == m &&
                            in.currentPieces.size() == m && m != 0 && in.previousPieces.size() == n;
    if (!consistent)
        return {};
    const auto trailing = static_cast<std::size_t>(in.trailingWordStart);
    const auto &cur = in.currentPieces;
    const auto &curFrames = in.currentTimestamps;
    const int trailingFrame = in.previousTimestamps[trailing];
    const int previousEnd = in.previousTimestamps.back();
    // True when the current window holds a token later than the previous end plus jitter. With an
    // end of 100 and a jitter of 1, frame 102 qualifies and 101 does not.
    const bool reachesPast = *std::max_element(curFrames.begin(), curFrames.end()) > previousEnd + in.jitterFrames;
    const auto withinTolerance = [&](int a, int b) { return std::abs(a - b) <= in.frameTolerance; };

    // Leading fragments of a word the previous window holds.
    std::size_t cut = pastContinuation(cur, 0);
    // Saved now because the cut moves on, while the decision about the trailing word needs to know
    // whether the window began inside a word.
    const std::size_t fragmentCount = cut;

    // Words the previous window already confirmed before its trailing word.
    const auto earlier = words(in.previousPieces, in.previousTimestamps, trailing);
    // Both core and frame must agree for a word to be dropped. With a tolerance of 3, "the" at
    // frame 42 repeats "the" at 40, while "the" at 50 is a new word and stops the loop. The
    // trailing word is not in the earlier list, so its repeat is left for the steps below.
    while (cut < m) {
        if (isSkippablePunctuation(cur, curFrames, cut, trailingFrame)) {
            ++cut;
            continue;
        }
        if (!startsWordPiece(cur, cut))
            break;
        const std::size_t end = wordExtent(cur, cut);
        const std::string core = wordCore(slice(cur, cut, end));
        const int frame = curFrames[cut];
        if (frame > trailingFrame + in.jitterFrames || core.empty())
            break;
        const bool repeated = std::any_of(earlier.begin(), earlier.end(), [&](const WordAtFrame &word) {
            return word.core == core && withinTolerance(word.frame, frame);
        });
        if (!repeated)
            break;
        cut = end;
    }

    const std::string trailingCore = wordCore(slice(in.previousPieces, trailing, n));
    const std::string currentFirstCore = wordCore(firstWordPieces(slice(cur, cut, m)));
    std::optional<std::size_t> firstStart;
    for (std::size_t i = cut; i < m && !firstStart; ++i)
        if (startsWordPiece(cur, i))
            firstStart = i;

    bool dropTrailing = false;
    // The previous trailing word gives way only if the current window goes further and opens with
    // a different word by about the previous end. One more sign is needed: the new word extends
    // the old one, as "recognize" does "recog", or the window has no leading fragment, or it
    // begins before the trailing word.
    if (firstStart && reachesPast) {
        const int firstFrame = curFrames[*firstStart];
        dropTrailing =
            !trailingCore.empty() && !currentFirstCore.empty() && trailingCore != currentFirstCore &&
            firstFrame <= previousEnd + in.jitterFrames &&
            (currentFirstCore.starts_with(trailingCore) || fragmentCount == 0 || curFrames.front() < trailingFrame);
    }
    const std::size_t kept = dropTrailing ? trailing : n;

    if (!dropTrailing && firstStart) {
        bool suppressedNearby = false;
        // The suppressed lists were not part of the consistency check, so they are compared here;
        // if they differ in length, nothing counts as suppressed.
        if (in.suppressedPieces.size() == in.suppressedTimestamps.size()) {
            const auto suppressed = words(in.suppressedPieces, in.suppressedTimestamps, in.suppressedPieces.size());
            suppressedNearby = std::any_of(suppressed.begin(), suppressed.end(), [&](const WordAtFrame &word) {
                return word.core == trailingCore && withinTolerance(word.frame, trailingFrame);
            });
        }
        // Both windows hold the same word at about the same frame, so the current copy goes. This
        // step is skipped when that word was also suppressed near that frame.
        if (!suppressedNearby && currentFirstCore == trailingCore &&
            withinTolerance(curFrames[*firstStart], trailingFrame)) {
            cut = wordExtent(cur, *firstStart);
            // Punctuation after the dropped copy goes too, but only if the previous text already
            // ends in punctuation; otherwise the current window's mark is kept.
            if (isPunctuationPiece(in.previousPieces.back()))
                while (cut < m && isPunctuationPiece(cur[cut]) && !startsWordPiece(cur, cut))
                    ++cut;
        }
    }

    // Tokens the kept previous text already holds at about the same frames.
    const int lastKeptFrame = kept > 0 ? in.previousTimestamps[kept - 1] : -1;
    while (cut < m) {
        if (isSkippablePunctuation(cur, curFrames, cut, trailingFrame)) {
            ++cut;
            continue;
        }
        // Tokens later than the kept text plus jitter cannot be repeats, so the search ends there.
        if (curFrames[cut] > lastKeptFrame + in.jitterFrames || kept == 0)
            break;
        // A word is dropped whole or not at all; a token that starts no word is judged alone.
        const std::size_t unitEnd = startsWordPiece(cur, cut) ? wordExtent(cur, cut) : cut + 1;
        bool allKept = true;
        // Every token of the unit needs a kept token with the same id within the frame tolerance.
        // Order is not checked, and one kept token may match several.
        for (std::size_t k = cut; k < unitEnd && allKept; ++k) {
            bool found = false;
            for (std::size_t j = 0; j < kept && !found; ++j)
                found = in.previousTokens[j] == in.currentTokens[k] &&
                        withinTolerance(in.previousTimestamps[j], curFrames[k]);
            allKept = found;
        }
        if (!allKept)
            break;
        cut = unitEnd;
    }
    // Both counts are in tokens: with 12 previous tokens and a dropped trailing word starting at
    // index 10, the first is 2.
    return {dropTrailing ? static_cast<int>(n - trailing) : 0, static_cast<int>(cut)};
}

} // namespace sonvale
