/*
 * Cuts text for synthesis by trying coarse borders first and finer ones only where a piece is
 * still too long. Paragraphs over the limit go to packSentences, then packCommas, then packWords;
 * each splits its input and hands the pieces to pack, together with the next finer step as the
 * overflow. All levels append to the same vector, and pack emits its pending chunk before going
 * down a level, which keeps the chunks in reading order.
 */
#include "Sonvale/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.hpp"

#include "platform/text/Regex.hpp"
#include "platform/text/Unicode.hpp"

#include <array>
#include <cstddef>
#include <stdexcept>

namespace sonvale {
namespace {

namespace text = platform::text;
using Chunks = std::vector<std::string>;

constexpr std::array<std::string_view, 21> abbreviations{"Dr.", "Mr.",   "Mrs.", "Ms.",   "Prof.", "Sr.",  "Jr.",
                                                         "St.", "Ave.",  "Rd.",  "Blvd.", "Dept.", "Inc.", "Ltd.",
                                                         "Co.", "Corp.", "etc.", "vs.",   "i.e.",  "e.g.", "Ph.D."};

// Counts characters as a reader sees them, not bytes: "e" followed by a combining acute accent is
// three bytes of UTF-8 but has length 1.
std::size_t length(std::string_view value) {
    return text::characterOffsets(value).size();
}

std::string trimmed(std::string_view value) {
    return text::trimmedBlanksAndLineEnds(value);
}

// Blank text is dropped, so pack can call this without checking whether anything is pending.
void emit(const std::string &current, Chunks &into) {
    auto piece = trimmed(current);
    if (!piece.empty())
        into.push_back(std::move(piece));
}

// The matches of `pattern` in `value`; none when the pattern cannot be built.
std::vector<text::Regex::Match> matchesOf(std::string_view pattern, std::string_view value) {
    try {
        return text::Regex(pattern).matches(value);
    } catch (const std::invalid_argument &) {
        return {};
    }
}

Chunks splitParagraphs(std::string_view value) {
    Chunks paragraphs;
    std::size_t start = 0;
    // The blank lines themselves belong to no paragraph: "A\n \nB" gives "A" and "B". If there is
    // no match, the whole text is one paragraph.
    for (const auto &match : matchesOf("\\n\\s*\\n", value)) {
        paragraphs.emplace_back(value.substr(start, match.begin - start));
        start = match.end;
    }
    if (start < value.size())
        paragraphs.emplace_back(value.substr(start));
    if (paragraphs.empty())
        paragraphs.emplace_back(value);
    return paragraphs;
}

// A case-sensitive suffix test: text ending in "Dr." matches, text ending in "dr." does not.
bool endsWithAbbreviation(std::string_view candidate) {
    for (const auto abbreviation : abbreviations)
        if (candidate.ends_with(abbreviation))
            return true;
    return false;
}

// A skipped abbreviation leaves `start` where it was, so its text joins the sentence that follows:
// "Dr. Lee left. He ran." gives "Dr. Lee left. " and "He ran.".
Chunks splitSentences(std::string_view value) {
    Chunks sentences;
    std::size_t start = 0;
    for (const auto &match : matchesOf("([.!?])\\s+", value)) {
        if (match.begin < start || match.end > value.size())
            continue;
        // The match begins at the punctuation mark, which is a single ASCII byte, so adding one
        // char restores the ending that the abbreviations are compared with.
        const std::string candidate =
            text::trimmedBlanks(value.substr(start, match.begin - start)) + value[match.begin];
        if (endsWithAbbreviation(candidate))
            continue;
        sentences.emplace_back(value.substr(start, match.end - start));
        start = match.end;
    }
    if (start < value.size())
        sentences.emplace_back(value.substr(start));
    if (sentences.empty())
        sentences.emplace_back(value);
    return sentences;
}

Chunks splitWords(std::string_view value) {
    Chunks words;
    std::string word;
    for (const char32_t scalar : text::unicodeScalars(value)) {
        if (text::isWhiteSpace(scalar)) {
            if (!word.empty())
                words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is collected.
            word.clear();
        } else {
            word += text::utf8FromScalar(scalar);
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

// Joins pieces into chunks of at most maxLen characters with `separator` between them; a piece longer
// than maxLen goes to `overflow` (when given) after the current chunk is emitted.
void pack(const Chunks &pieces, std::size_t maxLen, std::string_view separator, Chunks &into,
          void (*overflow)(std::string_view, std::size_t, Chunks &)) {
    std::string current;
    const std::size_t separatorLength = length(separator);
    for (const auto &raw : pieces) {
        const std::string piece = trimmed(raw);
        if (piece.empty())
            continue;
        // With maxLen 10 and a blank as separator, "abcd" and "efghi" share a chunk, since 4 + 5 +
        // 1 = 10. Adding "j" would make 10 + 1 + 1 = 12, so the chunk is emitted and "j" starts a
        // new one.
        const std::size_t pieceLength = length(piece);
        if (overflow && pieceLength > maxLen) {
            emit(current, into);
            current.clear();
            // Chunks made by the finer step are final: the next piece starts afresh and is not
            // joined to the last of them.
            overflow(piece, maxLen, into);
        } else if (!current.empty() && length(current) + pieceLength + separatorLength > maxLen) {
            emit(current, into);
            current = piece;
        } else {
            current = current.empty() ? piece : current + std::string(separator) + piece;
        }
    }
    emit(current, into);
}

void packWords(std::string_view value, std::size_t maxLen, Chunks &into) {
    pack(splitWords(value), maxLen, " ", into, nullptr);
}

// The commas are removed here; pack writes them back only between parts that end up in the same
// chunk.
Chunks splitCommas(std::string_view value) {
    Chunks pieces;
    std::size_t start = 0;
    for (std::size_t comma = value.find(','); comma != std::string_view::npos; comma = value.find(',', start)) {
        pieces.emplace_back(value.substr(start, comma - start));
        start = comma + 1;
    }
    // After a trailing comma this adds an empty piece, which pack skips.
    pieces.emplace_back(value.substr(start));
    return pieces;
}

void packCommas(std::string_view value, std::size_t maxLen, Chunks &into) {
    pack(splitCommas(value), maxLen, ", ", into, packWords);
}

void packSentences(std::string_view value, std::size_t maxLen, Chunks &into) {
    pack(splitSentences(value), maxLen, " ", into, packCommas);
}

} // namespace

std::vector<std::string> Supertonic3TextChunker::chunk(std::string_view value, int maxLen) {
    Chunks chunks;
    const std::string whole = trimmed(value);
    if (whole.empty())
        return chunks;
    // Casting a negative limit directly would wrap to a huge value and turn cutting off. A limit
    // of 0 sends each paragraph down to single words, one per chunk.
    const std::size_t limit = maxLen < 0 ? 0 : static_cast<std::size_t>(maxLen);
    for (const auto &raw : splitParagraphs(whole)) {
        const std::string paragraph = trimmed(raw);
        if (paragraph.empty())
            continue;
        // A paragraph that fits is kept uncut, including any single line breaks inside it.
        if (length(paragraph) > limit)
            packSentences(paragraph, limit, chunks);
        else
            chunks.push_back(paragraph);
    }
    return chunks;
}

} // namespace sonvale
