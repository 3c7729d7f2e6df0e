/*
 * Splits phoneme text into pieces of limited length. The text first becomes a list of units, each
 * holding its written bytes and two flags, and a window of `maxLength` units then walks over that
 * list. Each round picks a cut, joins and trims the units before it, and skips white space to find
 * the next start. Boundaries are matched in composed form, while the pieces are rebuilt from the
 * bytes as written.
 */
#include "Sonvale/TTS/Shared/PhonemeChunker.hpp"

#include "platform/text/Unicode.hpp"

#include <stdexcept>

namespace sonvale::PhonemeChunker {
namespace {

namespace text = platform::text;

struct Unit {
    std::string written;
    bool isWhiteSpace;
    bool isBoundary;
};

std::vector<Unit> unitsOf(std::string_view utf8, const CharacterSet &composedBoundaries, bool countsUnicodeScalars) {
    auto pieces = countsUnicodeScalars ? text::scalarsAsWritten(utf8) : text::charactersAsWritten(utf8);
    std::vector<Unit> units;
    units.reserve(pieces.size());
    for (auto &piece : pieces) {
        const bool isWhiteSpace = text::isWhitespace(piece);
        // The empty test comes first so that no piece is composed when there are no boundaries to
        // match.
        const bool isBoundary =
            !composedBoundaries.empty() && composedBoundaries.contains(text::canonicallyComposed(piece));
        // Both flags must be worked out before this line, since the piece is moved from here.
        units.push_back({std::move(piece), isWhiteSpace, isBoundary});
    }
    return units;
}

CharacterSet composed(const CharacterSet &characters) {
    CharacterSet result;
    for (const auto &character : characters)
        result.insert(text::canonicallyComposed(character));
    return result;
}

std::string joined(const std::vector<Unit> &units, std::size_t from, std::size_t to) {
    std::string result;
    for (std::size_t i = from; i < to; ++i)
        result += units[i].written;
    return result;
}

// A piece that trims to nothing is dropped, so input of white space alone yields no chunks.
void appendTrimmed(std::vector<std::string> &chunks, const std::string &piece) {
    auto trimmed = text::trimmedBlanksAndLineEnds(piece);
    if (!trimmed.empty())
        chunks.push_back(std::move(trimmed));
}

std::size_t skipWhiteSpace(const std::vector<Unit> &units, std::size_t position) {
    while (position < units.size() && units[position].isWhiteSpace)
        ++position;
    return position;
}

// Just after the last white space or boundary unit in (start, end), or `end` when there is none.
std::size_t cutPoint(const std::vector<Unit> &units, std::size_t start, std::size_t end) {
    // With start 0, end 5 and white space at unit 2, j runs 4, 3, 2 and the cut is 3. The unit at
    // `start` is never tested, so each cut lies beyond `start` and the caller's loop advances.
    // `end` must be above `start`.
    for (std::size_t j = end - 1; j > start; --j)
        if (units[j].isWhiteSpace || units[j].isBoundary)
            return j + 1;
    return end;
}

} // namespace

const CharacterSet &defaultBoundaryPunctuation() {
    static const CharacterSet punctuation{",", ".", ";", ":", "!", "?", "\u2026", "\u2014"};
    return punctuation;
}

std::vector<std::string> chunk(std::string_view input, int maxLength, const CharacterSet &boundaryPunctuation,
                               bool countsUnicodeScalars) {
    // Checked before the cast below, which would turn a negative length into a huge limit.
    if (maxLength < 1)
        throw std::invalid_argument("PhonemeChunker::chunk: maxLength must be at least 1, got " +
                                    std::to_string(maxLength));
    const auto limit = static_cast<std::size_t>(maxLength);
    const auto units = unitsOf(input, composed(boundaryPunctuation), countsUnicodeScalars);

    std::vector<std::string> chunks;
    if (units.size() <= limit) {
        appendTrimmed(chunks, joined(units, 0, units.size()));
        return chunks;
    }
    auto start = skipWhiteSpace(units, 0);
    // The subtraction cannot wrap: skipWhiteSpace stops at units.size(), and a cut is made only
    // while more than `limit` units remain.
    while (units.size() - start > limit) {
        const auto cut = cutPoint(units, start, start + limit);
        appendTrimmed(chunks, joined(units, start, cut));
        start = skipWhiteSpace(units, cut);
    }
    if (start < units.size())
        appendTrimmed(chunks, joined(units, start, units.size()));
    return chunks;
}

} // namespace sonvale::PhonemeChunker
