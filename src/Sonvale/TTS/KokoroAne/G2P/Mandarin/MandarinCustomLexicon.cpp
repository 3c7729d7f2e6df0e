/*
 * Reads a user's word list and finds the longest listed word that starts at a given character. A
 * file passes through load, which checks its size and encoding, then parse, which cuts lines into
 * a word and token texts, then fromTokenTexts, which has parseToken check each text, and last the
 * Entries constructor, which composes the keys and measures the longest one. longestMatch relies
 * on both results: it composes its candidates in the same way and tries no length above
 * maxKeyCharCount_.
 */
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.hpp"

#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneFileReading.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "platform/text/QuotedLine.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_set>

namespace sonvale {

namespace {

const std::string prefix = "MandarinCustomLexicon: ";

// A user's word list: some thousands of lines of a word and its syllables. The file is read whole and
// parsed line by line, so it takes a small multiple of its size.
constexpr std::uintmax_t kMaxLexiconBytes = 4u << 20;
// A word and its syllables fit in far less; a longer line is refused before it is split into characters.
constexpr std::size_t kMaxLineBytes = 4096;

KokoroAneError failure(const std::string &message) {
    return KokoroAneError::inputProcessingFailed(prefix + message);
}

// Words are kept composed so that a word matches whatever canonically equivalent spelling it is written in.
std::string keyOf(std::string_view word) {
    return platform::text::canonicallyComposed(word);
}

// Counts characters rather than bytes, because longestMatch steps through its input in characters.
int characterCount(std::string_view text) {
    return static_cast<int>(platform::text::characterOffsets(text).size());
}

// Gathers what a verbatim token may contain. Mapped symbols are split into characters because
// validateBopomofo looks up one character at a time. The set is built on first use and shared
// afterwards.
const std::unordered_set<std::string> &allowedBopomofoCharSet() {
    static const std::unordered_set<std::string> set = [] {
        std::unordered_set<std::string> characters;
        for (const auto *map : {&MandarinBopomofoMap::initialMap(), &MandarinBopomofoMap::finalMap()})
            for (const auto &[letters, symbol] : *map)
                for (std::string &character : platform::text::characters(symbol))
                    characters.insert(std::move(character));
        // Tone digits belong to the written form of a syllable but are not table symbols, so they
        // are added here; this lets "@ㄓ中1" pass.
        for (const char *digit : {"1", "2", "3", "4", "5"})
            characters.insert(digit);
        for (const std::string &mark : MandarinBopomofoMap::allowedPunctuation())
            characters.insert(mark);
        return characters;
    }();
    return set;
}

// Checks single characters, not their order, and throws at the first one outside the set, naming
// the word so that the user can find the entry.
void validateBopomofo(std::string_view symbols, const std::string &word) {
    for (const std::string &character : platform::text::characters(symbols))
        if (!allowedBopomofoCharSet().contains(character))
            throw failure("'" + word + "' bopomofo token contains " + "char '" + character +
                          "' that is not in the v1.1-zh vocab");
}

// A leading '@' selects the verbatim form: "@ㄗㄭ4" yields the symbols "ㄗㄭ4". Any other text must be
// pinyin with a tone digit, such as "zi4".
MandarinCustomLexicon::Token parseToken(std::string_view token, const std::string &word) {
    if (token.empty())
        throw failure("'" + word + "' has an empty token");
    if (token.front() == '@') {
        const std::string_view symbols = token.substr(1);
        if (symbols.empty())
            throw failure("'" + word + "' has a bare '@' token");
        validateBopomofo(symbols, word);
        return MandarinCustomLexicon::Token::bopomofo(std::string(symbols));
    }
    const std::optional<MandarinPinyinNormalizer::Syllable> parsed = MandarinPinyinNormalizer::parseDigitForm(token);
    if (!parsed)
        throw failure("'" + word + "' has invalid pinyin token " + "'" + std::string(token) +
                      "' (expected base+tone-digit, e.g. 'zi4')");
    // A trial encoding whose result is discarded. A base can parse and still have letters outside
    // the tables; refusing it here tells the user, whereas the converter would only log a warning
    // and drop the syllable.
    if (!MandarinBopomofoMap::encode(parsed->base, parsed->tone, false))
        throw failure("'" + word + "' token '" + std::string(token) + "' parsed but " +
                      "MandarinBopomofoMap can't encode it");
    return MandarinCustomLexicon::Token::syllable(*parsed);
}

bool isSpaceOrTab(char32_t scalar) {
    return platform::text::isBlank(scalar);
}

// The fields of a line: its runs of characters that are not white space.
std::vector<std::string> fieldsOf(std::string_view line) {
    std::vector<std::string> fields;
    std::string field;
    for (std::string_view character : platform::text::characterViews(line)) {
        if (platform::text::isWhitespace(character)) {
            // A second white space in a row finds the field empty and adds nothing. The clear is
            // needed because a moved-from string has no specified content.
            if (!field.empty())
                fields.push_back(std::move(field)), field.clear();
        } else {
            field += character;
        }
    }
    // The last field has no white space after it when the line is trimmed, so it is closed here.
    if (!field.empty())
        fields.push_back(std::move(field));
    return fields;
}

} // namespace

MandarinCustomLexicon::Token MandarinCustomLexicon::Token::syllable(MandarinPinyinNormalizer::Syllable syllable) {
    Token token;
    token.kind_ = Kind::syllable;
    token.syllable_ = std::move(syllable);
    return token;
}

MandarinCustomLexicon::Token MandarinCustomLexicon::Token::bopomofo(std::string symbols) {
    Token token;
    token.kind_ = Kind::bopomofo;
    // The unused payload stays at its default, so the defaulted comparison of two bopomofo tokens
    // depends on their symbols alone.
    token.syllable_ = {};
    token.bopomofo_ = std::move(symbols);
    return token;
}

// Two keys with the same composed form fall into one entry, and the one visited later wins, in the
// unordered map's order. Tokens are taken as given; those read from text were checked by
// parseToken.
MandarinCustomLexicon::MandarinCustomLexicon(Entries entries) {
    for (auto &[word, tokens] : entries)
        entries_[keyOf(word)] = std::move(tokens);
    for (const auto &[word, tokens] : entries_)
        maxKeyCharCount_ = std::max(maxKeyCharCount_, characterCount(word));
}

// The map is copied into a list for the shared parser. With several faulty entries, the map's
// iteration order decides which one is reported.
MandarinCustomLexicon::MandarinCustomLexicon(const TokenTexts &entries)
    : MandarinCustomLexicon(fromTokenTexts({entries.begin(), entries.end()})) {}

MandarinCustomLexicon
MandarinCustomLexicon::fromTokenTexts(const std::vector<std::pair<std::string, std::vector<std::string>>> &entries) {
    Entries parsed;
    for (const auto &[word, texts] : entries) {
        if (word.empty())
            throw failure("empty word");
        if (texts.empty())
            throw failure("'" + word + "' has no tokens");
        std::vector<Token> tokens;
        tokens.reserve(texts.size());
        for (const std::string &text : texts)
            tokens.push_back(parseToken(text, word));
        // A repeated word would overwrite the earlier tokens here. Both callers rule that out: one
        // passes the keys of a map, the other refuses duplicates through its words set.
        parsed[word] = std::move(tokens);
    }
    return MandarinCustomLexicon(std::move(parsed));
}

const MandarinCustomLexicon &MandarinCustomLexicon::empty() {
    static const MandarinCustomLexicon lexicon;
    return lexicon;
}

MandarinCustomLexicon MandarinCustomLexicon::load(const std::filesystem::path &from) {
    const std::string bytes = kokoro_ane::readWholeFile(from, kMaxLexiconBytes);
    // Checked once for the whole file; parse does not repeat the check for text handed to it
    // directly.
    if (!platform::text::isValidUtf8(bytes))
        throw failure("file is not valid UTF-8 at " + from.string());
    return parse(bytes);
}

MandarinCustomLexicon MandarinCustomLexicon::parse(std::string_view text) {
    // Entries in file order, so that the first bad line is the one reported.
    std::vector<std::pair<std::string, std::vector<std::string>>> entries;
    // Holds composed keys, so two canonically equivalent spellings count as a duplicate instead of
    // silently merging later in the constructor.
    std::unordered_set<std::string> words;
    std::size_t lineNumber = 0;
    std::size_t lineStart = 0;
    // The bound includes text.size(), which gives a final line feed one more, empty line. For "a
    // b\n" the second pass starts at 4, reads an empty line and skips it; lineStart then becomes 5
    // and the loop ends.
    while (lineStart <= text.size()) {
        // Blank and comment lines are counted too, so the number in a message agrees with a text
        // editor.
        ++lineNumber;
        std::size_t lineEnd = text.find('\n', lineStart);
        const bool endsWithLineFeed = lineEnd != std::string_view::npos;
        if (!endsWithLineFeed)
            lineEnd = text.size();
        std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        // A file saved with CR LF line ends reads like its LF twin.
        if (endsWithLineFeed && line.ends_with('\r'))
            line.remove_suffix(1);
        lineStart = lineEnd + 1;

        if (line.size() > kMaxLineBytes)
            throw failure("line " + std::to_string(lineNumber) + " is longer than " + std::to_string(kMaxLineBytes) +
                          " bytes: '" + platform::text::quotedLine(line) + "'");
        const std::string trimmed = platform::text::trimmedScalars(line, isSpaceOrTab);
        // A '#' opens a comment only at the start of the trimmed line; further on it is part of a
        // word or token.
        if (trimmed.empty() || trimmed.front() == '#')
            continue;
        std::vector<std::string> fields = fieldsOf(trimmed);
        if (fields.size() < 2)
            throw failure("line " + std::to_string(lineNumber) + " has no tokens: '" +
                          platform::text::quotedLine(trimmed) + "'");
        std::string word = std::move(fields.front());
        if (!words.insert(keyOf(word)).second)
            throw failure("duplicate word '" + word + "' on line " + std::to_string(lineNumber));
        // The word was moved out of the first slot, so only the tokens may remain.
        fields.erase(fields.begin());
        entries.emplace_back(std::move(word), std::move(fields));
    }
    return fromTokenTexts(entries);
}

std::optional<MandarinCustomLexicon::Match>
MandarinCustomLexicon::longestMatch(const std::vector<std::string> &characters, std::size_t from) const {
    if (entries_.empty() || from >= characters.size())
        return std::nullopt;
    // No key is longer than maxKeyCharCount_, so longer candidates are not built: with 10
    // characters left and a longest key of 4, the search starts at 4 and goes down to 1.
    const std::size_t longest = std::min(characters.size() - from, static_cast<std::size_t>(maxKeyCharCount_));
    for (std::size_t length = longest; length >= 1; --length) {
        std::string text;
        for (std::size_t i = from; i < from + length; ++i)
            text += characters[i];
        // Keys are stored composed, so the joined candidate has to be composed as a whole before
        // the lookup.
        const auto found = entries_.find(keyOf(text));
        if (found != entries_.end())
            return Match{static_cast<int>(length), found->second};
    }
    return std::nullopt;
}

// Both operands stay unchanged. The result goes back through the constructor to measure the
// longest key again; with the old limit, a longer word from the other lexicon would not be found.
MandarinCustomLexicon MandarinCustomLexicon::merged(const MandarinCustomLexicon &other) const {
    Entries entries = entries_;
    for (const auto &[word, tokens] : other.entries_)
        entries[word] = tokens;
    return MandarinCustomLexicon(std::move(entries));
}

} // namespace sonvale
