// The rescorer's text utilities: similarity, normalization, forms of a term, capitalization and the
// placement of recognizer words in the transcript's bytes.
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.hpp"

#include "Sonvale/Shared/StringUtils.hpp"
#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Unicode.hpp"
#include "platform/text/UnicodeCategories.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace sonvale {
namespace {

namespace text = platform::text;
using Range = VocabularyRescorer::Range;

// The match is on a whole user-perceived character, so a quote that carries a combining mark
// equals none of the members and is not treated as a quote.
bool isOneOf(std::string_view character, std::initializer_list<std::string_view> members) {
    return std::find(members.begin(), members.end(), character) != members.end();
}

bool isLeadingQuotationWrapper(std::string_view c) {
    return isOneOf(c, {"\"", "\u201C", "\u00AB", "\u2039", "\u300C", "\u300E"});
}

// Closing quotes and sentence punctuation are trimmed from the end of a span. A question mark,
// exclamation mark or colon is not listed here nor among the technical characters, so a span such
// as "Foo?" keeps it and lexicalUTF8Range() then returns none.
bool isTrailingWrapperOrSentencePunctuation(std::string_view c) {
    return isOneOf(c, {"\"", "\u201D", "\u00BB", "\u203A", "\u300D", "\u300F"}) ||
           isOneOf(c, {".", ",", ";", "\u2026", "\u3002", "\u3001", "\uFF1B"});
}

// The full stop counts here too, but trailing ones are trimmed before this test, so it matters at
// the start of a span: ".NET" keeps its dot, while "#" survives at either end, as in "C#".
bool isTechnicalPunctuation(std::string_view c) {
    return isOneOf(c, {"#", ".", "@", "%", "&", "*", "/", "\\", "_", "-", "`", "'", "\u2019", "^"});
}

bool isLetterOrNumber(std::string_view c) {
    return text::isLetter(c) || text::isNumber(c);
}

// Letters, numbers and technical punctuation may bound a replaced span, and so may characters made of
// math or currency symbols (with any combining marks).
bool isSafeLexicalBoundary(std::string_view c) {
    if (isLetterOrNumber(c) || isTechnicalPunctuation(c))
        return true;
    bool sawSymbol = false;
    for (const char32_t scalar : text::unicodeScalars(c)) {
        if (text::isCombiningMarkScalar(scalar))
            continue;
        if (!text::isMathOrCurrencySymbolScalar(scalar))
            return false;
        sawSymbol = true;
    }
    // Stays false for a character made of combining marks alone, since those are skipped without
    // counting as a symbol.
    return sawSymbol;
}

// Counts runs of characters between plain spaces, the one separator normalizeForSimilarity()
// leaves in its output. "new york" gives 2 and an empty text gives 0.
int wordCountOf(std::string_view normalized) {
    int count = 0;
    bool inWord = false;
    for (const char c : normalized) {
        if (c == ' ')
            inWord = false;
        else if (!inWord) {
            inWord = true;
            ++count;
        }
    }
    return count;
}

// A text seen as its user-perceived characters: the byte offset where each starts, and the end.
struct CharacterGrid {
    // The text's size is appended as a final offset, so at() can subtract neighbouring offsets for
    // the last character as well. The grid holds only a view, so the text must outlive it, and
    // at() needs an index below count().
    explicit CharacterGrid(std::string_view text) : text(text), offsets(text::characterOffsets(text)) {
        offsets.push_back(text.size());
    }
    std::size_t count() const { return offsets.size() - 1; }
    std::string_view at(std::size_t index) const {
        return text.substr(offsets[index], offsets[index + 1] - offsets[index]);
    }
    // The character index that starts at `byte`, or none inside a character.
    std::optional<std::size_t> indexOfByte(std::size_t byte) const {
        // Offsets ascend, so a binary search suffices. The appended end offset is searched as
        // well: a byte equal to the text's size yields count(), which callers use as an exclusive
        // upper bound.
        const auto found = std::lower_bound(offsets.begin(), offsets.end(), byte);
        if (found == offsets.end() || *found != byte)
            return std::nullopt;
        return static_cast<std::size_t>(found - offsets.begin());
    }
    std::string_view text;
    std::vector<std::size_t> offsets;
};

// Quotes and sentence punctuation trimmed from a span of characters; none unless both ends are safe.
std::optional<Range> lexicalUTF8Range(std::size_t lower, std::size_t upper, const CharacterGrid &grid) {
    // Takes character indexes, upper exclusive, and returns byte offsets. The span "Foo", in
    // quotes with a comma after them loses the opening quote, then the comma, then the closing
    // quote, and leaves Foo.
    if (lower >= upper)
        return std::nullopt;
    // Each step checks that the span is still non-empty before the next at(), so a span of nothing
    // but quotes and punctuation ends as none instead of reading outside its bounds.
    while (isLeadingQuotationWrapper(grid.at(lower)))
        if (++lower >= upper)
            return std::nullopt;
    while (isTrailingWrapperOrSentencePunctuation(grid.at(upper - 1)))
        if (--upper <= lower)
            return std::nullopt;
    if (!isSafeLexicalBoundary(grid.at(lower)) || !isSafeLexicalBoundary(grid.at(upper - 1)))
        return std::nullopt;
    return Range{static_cast<std::int64_t>(grid.offsets[lower]), static_cast<std::int64_t>(grid.offsets[upper])};
}

} // namespace

// Case is ignored and the edit distance is divided by the longer length, both counted in
// user-perceived characters. "cat" against "cart" has distance 1 and longer length 4, which gives
// 0.75. Two empty texts count as equal, which also avoids dividing by zero.
float VocabularyRescorer::stringSimilarity(std::string_view a, std::string_view b) {
    const auto first = text::characters(text::lowercased(a));
    const auto second = text::characters(text::lowercased(b));
    const std::size_t longer = std::max(first.size(), second.size());
    if (longer == 0)
        return 1.0F;
    const int distance = StringUtils::levenshteinDistance(first, second);
    return 1.0F - static_cast<float>(distance) / static_cast<float>(longer);
}

std::string VocabularyRescorer::normalizeForSimilarity(std::string_view input) {
    std::u32string kept;
    // Starting as if a space had just been written drops leading blanks.
    bool lastWasSpace = true;
    for (const char32_t scalar : text::unicodeScalars(text::lowercased(input))) {
        // Other characters vanish without leaving a gap, so "A.B" becomes "ab". Dropping one does
        // not clear the space flag either: "C++ / Rust" becomes "c rust" with a single space.
        if (text::isAlphanumericScalar(scalar) || scalar == U'\'' || scalar == U'-') {
            kept.push_back(scalar);
            lastWasSpace = false;
        } else if ((scalar == U' ' || scalar == U'\t' || scalar == U'\n') && !lastWasSpace) {
            kept.push_back(U' ');
            lastWasSpace = true;
        }
    }
    return text::trimmedBlanksAndLineEnds(text::utf8FromScalars(kept));
}

std::vector<VocabularyRescorer::NormalizedForm>
VocabularyRescorer::normalizedForms(const std::string &canonicalTerm, const std::vector<std::string> &aliases) {
    // The canonical term goes in first, so an alias that normalizes to the same text is dropped
    // and the form without an alias wins. Forms that normalize to nothing are left out, so the
    // result can be empty.
    std::vector<NormalizedForm> forms;
    std::unordered_set<std::string> seen;
    const auto add = [&](const std::string &written, std::optional<std::string> alias) {
        std::string normalized = normalizeForSimilarity(written);
        if (normalized.empty() || !seen.insert(normalized).second)
            return;
        // Counted before the braces below, where the text is moved away first and could no longer
        // be counted.
        const int words = wordCountOf(normalized);
        forms.push_back({std::move(normalized), words, std::move(alias)});
    };
    add(canonicalTerm, std::nullopt);
    for (const auto &alias : aliases)
        add(alias, alias);
    return forms;
}

// Returns none for a range outside the text or one that would cut a user-perceived character in
// two. An empty range on a character boundary gives an empty string.
std::optional<std::string> VocabularyRescorer::substring(std::string_view input, Range utf8Range) {
    if (utf8Range.lower < 0 || utf8Range.upper < utf8Range.lower ||
        utf8Range.upper > static_cast<std::int64_t>(input.size()))
        return std::nullopt;
    const CharacterGrid grid(input);
    if (!grid.indexOfByte(static_cast<std::size_t>(utf8Range.lower)) ||
        !grid.indexOfByte(static_cast<std::size_t>(utf8Range.upper)))
        return std::nullopt;
    return std::string(input.substr(static_cast<std::size_t>(utf8Range.lower),
                                    static_cast<std::size_t>(utf8Range.upper - utf8Range.lower)));
}

std::vector<std::optional<VocabularyRescorer::Range>>
VocabularyRescorer::alignBaseWordsToUTF8Ranges(std::string_view baseText, const std::vector<std::string> &baseWords) {
    // The result has one entry per word in every case. When the words cannot be placed in exactly
    // one way, all entries are none, so a word is never tied to a guessed position.
    const std::vector<std::optional<Range>> none(baseWords.size());
    if (baseWords.empty() || std::any_of(baseWords.begin(), baseWords.end(), [](const auto &w) { return w.empty(); }))
        return none;
    const CharacterGrid grid(baseText);
    const std::size_t end = grid.count();
    // Finds the next letter or number from p. A word may start no later than that point, so a
    // search can skip blanks and punctuation between words but never spoken text.
    const auto limit = [&](std::size_t p) {
        while (p < end && !isLetterOrNumber(grid.at(p)))
            ++p;
        return p;
    };

    struct State {
        std::size_t wordIndex, cursor;
        bool operator<(const State &o) const {
            return wordIndex != o.wordIndex ? wordIndex < o.wordIndex : cursor < o.cursor;
        }
    };
    // One level of a depth-first search kept on an explicit stack, so a long transcript does not
    // deepen the call stack. The limit is the last start allowed for this word, and next is the
    // start to try now, or none when the choices are used up.
    struct Frame {
        State state;
        std::size_t limit;
        std::optional<std::size_t> next;
        int alignmentsAtEntry;
    };
    // States from which no full alignment was found. Reaching one again by another path is
    // skipped, which keeps repeated punctuation from multiplying the work.
    std::set<State> failed;
    std::vector<Frame> stack{{{0, 0}, limit(0), 0, 0}};
    std::vector<std::pair<std::size_t, std::size_t>> matched, kept;
    int alignments = 0;

    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.state.wordIndex == baseWords.size()) {
            // All words are placed, but this counts only if no letter or number is left over. A
            // second way ends the search: the single word "." in the text ".." fits at 0 and at 1,
            // so the result is none.
            if (frame.limit == end) {
                if (alignments > 0)
                    return none;
                kept = matched;
                alignments = 1;
            }
            stack.pop_back();
            matched.pop_back();
            continue;
        }
        if (frame.next && *frame.next < end) {
            const std::size_t candidate = *frame.next;
            // Advanced before any push below, because growing the stack can invalidate the frame
            // reference.
            frame.next = candidate < frame.limit ? std::optional<std::size_t>(candidate + 1) : std::nullopt;
            const std::string &word = baseWords[frame.state.wordIndex];
            const std::size_t byte = grid.offsets[candidate];
            if (baseText.substr(byte).starts_with(word)) {
                // None when the word's last byte falls inside a user-perceived character; the 0 in
                // the next state is then a filler that the following test keeps from being used.
                const auto wordEnd = grid.indexOfByte(byte + word.size());
                const State next{frame.state.wordIndex + 1, wordEnd.value_or(0)};
                if (wordEnd && !failed.count(next)) {
                    const int entry = alignments;
                    matched.emplace_back(candidate, *wordEnd);
                    stack.push_back({next, limit(*wordEnd), *wordEnd, entry});
                }
            }
            continue;
        }
        // The count is unchanged since this frame was entered, so nothing below it reached a full
        // alignment.
        if (frame.alignmentsAtEntry == alignments)
            failed.insert(frame.state);
        stack.pop_back();
        // Removes the match that led into this frame. The first frame has none, hence the checks.
        if (!matched.empty() && !stack.empty())
            matched.pop_back();
    }
    if (alignments != 1)
        return none;
    std::vector<std::optional<Range>> ranges;
    // Trimming can still turn single words into none, for example one that is only punctuation,
    // while the others keep their ranges.
    for (const auto &[lower, upper] : kept)
        ranges.push_back(lexicalUTF8Range(lower, upper, grid));
    return ranges;
}

std::string VocabularyRescorer::preserveCapitalization(std::string_view original,
                                                       const std::string &replacement) const {
    // Only the first character is ever changed, and only from lower to upper case: "Acne" replaced
    // by "acme corp" gives "Acme corp". A replacement that starts with a capital or a digit is
    // returned as written.
    const auto originalCharacters = text::characterViews(original);
    const auto replacementCharacters = text::characterViews(replacement);
    if (originalCharacters.empty() || replacementCharacters.empty())
        return replacement;
    if (!text::isUppercase(originalCharacters.front()) || !text::isLowercase(replacementCharacters.front()))
        return replacement;
    const std::string_view first = replacementCharacters.front();
    // The rest is cut by the byte length of the old first character, since its uppercase form may
    // have another length.
    return text::uppercased(first) + replacement.substr(first.size());
}

std::set<std::string> VocabularyRescorer::buildVocabularyNormalizedSet() const {
    std::set<std::string> normalized;
    const auto add = [&](const std::string &written) {
        if (std::string form = normalizeForSimilarity(written); !form.empty())
            normalized.insert(std::move(form));
    };
    for (const auto &term : vocabulary_.terms) {
        add(term.text());
        if (term.aliases())
            for (const auto &alias : *term.aliases())
                add(alias);
    }
    return normalized;
}

std::vector<VocabularyRescorer::NormalizedForm>
VocabularyRescorer::buildNormalizedForms(const CustomVocabularyTerm &term) const {
    // Terms that differ only in case share their aliases, so each of them can be found through any
    // alias of the group.
    std::vector<std::string> aliases;
    for (const auto &other : vocabulary_.terms)
        if (other.textLowercased() == term.textLowercased() && other.aliases())
            aliases.insert(aliases.end(), other.aliases()->begin(), other.aliases()->end());
    // Covers a term that is not itself in the vocabulary. For one that is, these are repeats,
    // which normalizedForms() drops.
    if (term.aliases())
        aliases.insert(aliases.end(), term.aliases()->begin(), term.aliases()->end());
    return normalizedForms(term.text(), aliases);
}

} // namespace sonvale
