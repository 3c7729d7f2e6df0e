#include "Sonvale/TTS/Shared/FrontendPieces.hpp"

#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <array>
#include <atomic>

namespace sonvale::FrontendPieces {
namespace {

constexpr std::string_view kEllipsis = "\u2026";
// How many times its target a piece may grow while it waits for a sentence end.
constexpr std::size_t kOverlongPieceFactor = 4;

std::atomic<std::size_t> frontendTargetBytes{kDefaultTargetBytes};

// Titles and the like that a name or a number follows ("Dr. Smith", "St. Louis", "No. 5"): their point
// is read with the word after it.
constexpr std::array<std::string_view, 22> kTitles = {"Mr",  "Mrs", "Ms",  "Dr",  "Prof", "St",    "Mt",   "Jr",
                                                      "Sr",  "No",  "vs",  "Rev", "Gen",  "Col",   "Capt", "Lt",
                                                      "Sgt", "Gov", "Sen", "Rep", "Hon",  "approx"};

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether a white-space character other than an ASCII blank starts at `at` (a no-break space, a line
// separator, an ideographic space, ...).
bool unicodeBlankAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0xC0)
        return false;
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const std::u32string scalars = platform::text::unicodeScalars(text.substr(at, length));
    return !scalars.empty() && platform::text::isWhiteSpace(scalars.front());
}

// The last word of `text`: what follows its last blank of any kind.
std::string_view lastWord(std::string_view text) {
    const std::size_t blank = text.find_last_of(" \t\n\r\f\v");
    std::string_view word = text.substr(blank == std::string_view::npos ? 0 : blank + 1);
    if (std::all_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return word;
    for (const std::string_view character : platform::text::characterViews(word))
        if (platform::text::isWhitespace(character))
            word = word.substr(static_cast<std::size_t>(character.data() - word.data()) + character.size());
    return word;
}

// Whether a point that ends `word` may belong to what is read across the white space after it: a
// title, an initial or an enumerator ("J.", "II."), or an abbreviation written with points ("e.g.",
// "a.m.", "U.S."), all of which the normalizer reads with the words beside them.
bool pointMayJoinNextWord(std::string_view word) {
    word.remove_suffix(1); // the point
    while (!word.empty() && std::string_view("([{\"'").find(word.front()) != std::string_view::npos)
        word.remove_prefix(1);
    if ((word.size() == 1 && isAsciiLetter(word.front())) || word.find('.') != std::string_view::npos)
        return true;
    if (std::find(kTitles.begin(), kTitles.end(), word) != kTitles.end())
        return true;
    // A roman numeral: "Henry VIII. Then" is read as one with the name before it.
    return !word.empty() && word.find_first_not_of("IVXLCDM") == std::string_view::npos;
}

// Whether a piece may end just before `at`: after a line end, or after a sentence mark and white space
// where a new sentence starts. A point that an abbreviation or a numeral may read with the next word,
// or one followed by a word in small letters or a number, does not end a sentence there.
bool endsSentenceBefore(std::string_view text, std::size_t at) {
    // Nor before white space other than ASCII blanks, which the grammars do not read alike at the start of
    // a text and inside one.
    if (at == 0 || at >= text.size() || isSpace(text[at]) || unicodeBlankAt(text, at))
        return false;
    std::size_t mark = at;
    while (mark > 0 && isSpace(text[mark - 1])) {
        if (text[mark - 1] == '\n')
            return true;
        --mark;
    }
    if (mark == at || mark == 0)
        return false;
    const char last = text[mark - 1];
    if (last != '.')
        return last == '!' || last == '?' || text.substr(0, mark).ends_with(kEllipsis);
    const char next = text[at];
    if ((next >= 'a' && next <= 'z') || (next >= '0' && next <= '9'))
        return false;
    return !pointMayJoinNextWord(lastWord(text.substr(0, mark)));
}

bool isLowercaseWord(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// How many words in small letters may stand between a word and the number it labels ("call us on 1800
// 1234", "hotline is 1300 1999"): the grammars read such a label with the number's groups.
constexpr std::size_t kWordsBeforeALabelledNumber = 3;

// Whether a number follows `at` across blanks and at most kWordsBeforeALabelledNumber words in small
// letters.
bool numberFollowsPlainWords(std::string_view text, std::size_t at) {
    for (std::size_t words = 0; words <= kWordsBeforeALabelledNumber; ++words) {
        at = text.find_first_not_of(" \t\n\r\f\v", at);
        if (at == std::string_view::npos)
            return false;
        if (text[at] >= '0' && text[at] <= '9')
            return true;
        const std::size_t wordEnd = std::min(text.find_first_of(" \t\n\r\f\v", at), text.size());
        if (!isLowercaseWord(text.substr(at, wordEnd - at)))
            return false;
        at = wordEnd;
    }
    return false;
}

// Whether `at` starts a word in small letters that follows, across blanks, another such word of two
// letters or more that is no title: two plain words that no reading joins, where a text without sentence
// marks may be cut. Not where a number follows the words after the cut, which a label before the cut may
// read with them.
bool plainSeamBefore(std::string_view text, std::size_t at) {
    if (at == 0 || at >= text.size() || isSpace(text[at]) || !isSpace(text[at - 1]))
        return false;
    const std::size_t wordEnd = text.find_first_of(" \t\n\r\f\v", at);
    const std::string_view next = text.substr(at, wordEnd == std::string_view::npos ? text.size() - at : wordEnd - at);
    const std::size_t previousEnd = text.find_last_not_of(" \t\n\r\f\v", at - 1);
    if (previousEnd == std::string_view::npos)
        return false;
    const std::size_t previousStart = text.find_last_of(" \t\n\r\f\v", previousEnd);
    const std::size_t start = previousStart == std::string_view::npos ? 0 : previousStart + 1;
    const std::string_view previous = text.substr(start, previousEnd + 1 - start);
    return previous.size() >= 2 && isLowercaseWord(previous) && isLowercaseWord(next) &&
           std::find(kTitles.begin(), kTitles.end(), previous) == kTitles.end() && !numberFollowsPlainWords(text, at);
}

} // namespace

std::size_t targetBytes() {
    return frontendTargetBytes.load(std::memory_order_relaxed);
}

void setTargetBytes(std::size_t bytes) {
    frontendTargetBytes.store(bytes, std::memory_order_relaxed);
}

std::vector<std::string_view> split(std::string_view text, std::size_t targetBytes) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    targetBytes = std::max<std::size_t>(targetBytes, 1);
    for (std::size_t at = start + targetBytes; at < text.size(); ++at) {
        // A long stretch without a sentence mark is cut between two plain words all the same, so that a
        // cancellation is not kept waiting for it.
        const bool overlong = at - start >= kOverlongPieceFactor * targetBytes;
        if (!endsSentenceBefore(text, at) && !(overlong && plainSeamBefore(text, at)))
            continue;
        pieces.push_back(text.substr(start, at - start));
        start = at;
        at = start + targetBytes - 1; // the loop's increment brings it to start + targetBytes
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

} // namespace sonvale::FrontendPieces
