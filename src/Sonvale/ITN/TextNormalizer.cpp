/*
 * Wraps the C functions of the dictel library in C++ strings and guards ordinary words during
 * sentence normalization. A sentence first goes through `maskAmbiguousWords`, which swaps such
 * words for placeholder characters, then through the library, and `restored` puts the words back
 * into the answer. Each text-in, text-out call passes through `libraryText`, which handles
 * termination, ownership and a NULL answer. The rule functions change state inside the library,
 * which is why they can be const members of a class without fields.
 */
#include "Sonvale/ITN/TextNormalizer.hpp"

#include "Sonvale/ASR/Parakeet/ASRResult.hpp"
#include "Sonvale/Shared/StringUtils.hpp"
#include "platform/text/LexicalClassTagger.hpp"
#include "platform/text/Unicode.hpp"

#include <dictel/dictel.h>

#include <algorithm>
#include <set>

namespace sonvale {

namespace {

using platform::text::LexicalClass;

constexpr char32_t firstPlaceholder = 0xE000;
constexpr char32_t lastPlaceholder = 0xF8FF; // the end of the private-use area of the first plane

// The library's answer for the text (read up to its first NUL), or nothing when it gave NULL.
template <typename Call> std::optional<std::string> libraryText(std::string_view text, Call call) {
    // A string_view need not end in NUL, so the C function gets a terminated copy that lives until
    // the call is over.
    const std::string buffer(text);
    char *answer = call(buffer.c_str());
    if (answer == nullptr)
        return std::nullopt;
    // The answer belongs to this function: it is copied first and then handed back to the
    // library's own free function, since it may not come from this program's allocator.
    std::string copy(answer);
    nemo_free_string(answer);
    return copy;
}

bool isWordClass(LexicalClass lexicalClass) {
    return lexicalClass == LexicalClass::noun || lexicalClass == LexicalClass::verb ||
           lexicalClass == LexicalClass::adjective || lexicalClass == LexicalClass::adverb;
}

// Compares the whole piece after lowercasing, so "Dot" matches, but "dot." does not, because the
// punctuation is part of the piece.
bool isAmbiguous(std::string_view piece) {
    const auto &words = TextNormalizer::ambiguousWords();
    return std::find(words.begin(), words.end(), platform::text::lowercased(piece)) != words.end();
}

struct Piece {
    std::size_t offset;
    std::string_view text;
};

// The pieces are views into `text`, which must outlive them. Runs of blanks give no empty pieces:
// "a  dot" yields "a" at offset 0 and "dot" at offset 3.
std::vector<Piece> blankSeparatedPieces(std::string_view text) {
    std::vector<Piece> pieces;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find(' ', begin);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > begin)
            pieces.push_back({begin, text.substr(begin, end - begin)});
        // When no blank was left, `end` is the text's size, so this moves `begin` one past it and
        // ends the loop.
        begin = end + 1;
    }
    return pieces;
}

// Hands out private-use characters in order, passing over those the text already holds, so that
// restoring never rewrites the user's own characters.
class Placeholders {
public:
    explicit Placeholders(std::string_view text) {
        for (char32_t scalar : platform::text::unicodeScalars(text))
            if (scalar >= firstPlaceholder && scalar <= lastPlaceholder)
                taken_.insert(scalar);
        skipTaken();
    }

    // Must be checked before each `take`, which does not look at the end of the range itself.
    bool available() const { return next_ <= lastPlaceholder; }

    char32_t take() {
        const char32_t placeholder = next_++;
        skipTaken();
        return placeholder;
    }

private:
    // Keeps `next_` either on a character the text does not hold or just past the last
    // placeholder.
    void skipTaken() {
        while (next_ <= lastPlaceholder && taken_.count(next_) != 0)
            ++next_;
    }

    std::set<char32_t> taken_;
    char32_t next_ = firstPlaceholder;
};

// The hidden words contain no private-use characters, so putting one back cannot create a match
// for a later placeholder, and the order of replacement does not matter.
std::string restored(std::string text, const TextNormalizer::Masking &masking) {
    for (const auto &[placeholder, word] : masking.restore)
        StringUtils::replaceAll(text, platform::text::utf8FromScalar(placeholder), word);
    return text;
}

} // namespace

TextNormalizer &TextNormalizer::shared() {
    static TextNormalizer instance;
    return instance;
}

const std::vector<std::string> &TextNormalizer::ambiguousWords() {
    static const std::vector<std::string> words = {"period", "dash", "colon", "pipe",   "slash",
                                                   "dot",    "plus", "hash",  "percent"};
    return words;
}

TextNormalizer::Masking TextNormalizer::maskAmbiguousWords(std::string_view text) {
    const std::vector<Piece> pieces = blankSeparatedPieces(text);
    // Returning here spares building the tagger and keeps the spacing exactly; past this point
    // runs of blanks shrink to one, even when no word ends up masked.
    if (std::none_of(pieces.begin(), pieces.end(), [](const Piece &piece) { return isAmbiguous(piece.text); }))
        return {std::string(text), {}};
    const platform::text::LexicalClassTagger tagger(text);
    Placeholders placeholders(text);
    Masking masking;
    for (const Piece &piece : pieces) {
        if (!masking.text.empty())
            masking.text += ' ';
        // The piece's class is asked at its own position, not at an earlier occurrence of the same
        // letters inside another word.
        const bool masked = pieces.size() > 1 && isAmbiguous(piece.text) && isWordClass(tagger.tagAt(piece.offset)) &&
                            placeholders.available();
        // A word also stays visible when the placeholders have run out.
        if (!masked) {
            masking.text += piece.text;
            continue;
        }
        const char32_t placeholder = placeholders.take();
        masking.text += platform::text::utf8FromScalar(placeholder);
        masking.restore.emplace_back(placeholder, std::string(piece.text));
    }
    return masking;
}

std::string TextNormalizer::normalize(std::string_view text) const {
    return libraryText(text, nemo_normalize).value_or(std::string(text));
}

std::string TextNormalizer::normalizeSentence(std::string_view text) const {
    const Masking masking = maskAmbiguousWords(text);
    const auto written = libraryText(masking.text, nemo_normalize_sentence);
    // Without an answer the caller's own text is returned, not `masking.text`, which may hold
    // placeholders and altered spacing.
    return written ? restored(*written, masking) : std::string(text);
}

std::string TextNormalizer::normalizeSentence(std::string_view text, uint32_t maxSpanTokens) const {
    const Masking masking = maskAmbiguousWords(text);
    const auto written = libraryText(masking.text, [&](const char *input) {
        return nemo_normalize_sentence_with_options(input, 0, maxSpanTokens, 0);
    });
    return written ? restored(*written, masking) : std::string(text);
}

ASRResult TextNormalizer::normalize(const ASRResult &result) const {
    const Masking masking = maskAmbiguousWords(result.text);
    const auto written = libraryText(masking.text, nemo_normalize_sentence);
    if (!written)
        return result;
    std::string text = restored(*written, masking);
    // Compared with the original text rather than the masked one, so a change in spacing alone
    // also counts as a change.
    if (text == result.text)
        return result;
    ASRResult copy = result;
    copy.text = std::move(text);
    copy.performanceMetrics.reset();
    return copy;
}

std::string TextNormalizer::tnNormalize(std::string_view text) const {
    return libraryText(text, nemo_tn_normalize).value_or(std::string(text));
}

std::string TextNormalizer::tnNormalizeSentence(std::string_view text) const {
    return libraryText(text, nemo_tn_normalize_sentence).value_or(std::string(text));
}

void TextNormalizer::addRule(std::string_view spoken, std::string_view written) const {
    const std::string spokenBuffer(spoken);
    const std::string writtenBuffer(written);
    nemo_add_rule(spokenBuffer.c_str(), writtenBuffer.c_str());
}

bool TextNormalizer::removeRule(std::string_view spoken) const {
    const std::string buffer(spoken);
    return nemo_remove_rule(buffer.c_str()) != 0;
}

void TextNormalizer::clearRules() const {
    nemo_clear_rules();
}

int64_t TextNormalizer::ruleCount() const {
    return static_cast<int64_t>(nemo_rule_count());
}

std::optional<std::string> TextNormalizer::version() const {
    // Unlike the answers handled by `libraryText`, this pointer is const and is not freed, only
    // copied.
    const char *text = nemo_version();
    if (text == nullptr)
        return std::nullopt;
    return std::string(text);
}

} // namespace sonvale
