#include "Sonvale/TTS/SSML/SSMLProcessor.hpp"

#include "Sonvale/TTS/SSML/SSMLTagParser.hpp"
#include "Sonvale/TTS/SSML/SayAsInterpreter.hpp"
#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Unicode.hpp"
#include "platform/text/UnicodeCategories.hpp"

#include <algorithm>
#include <array>

namespace sonvale {

namespace text = platform::text;

namespace {

// Apostrophes that belong to the word they stand in ("don't", "ʼokina"); U+2019 is a closing quotation
// mark here, not an apostrophe.
bool isPhoneticApostrophe(std::string_view character) {
    static constexpr std::array<std::string_view, 5> apostrophes = {"'", "\u02BC", "\u201B", "\u2035", "\u2032"};
    return std::find(apostrophes.begin(), apostrophes.end(), character) != apostrophes.end();
}

bool isWordCharacter(std::string_view character) {
    if (text::isLetter(character) || text::isNumber(character) || isPhoneticApostrophe(character))
        return true;
    const std::u32string scalars = text::unicodeScalars(character);
    return std::any_of(scalars.begin(), scalars.end(), text::isEmojiScalar);
}

struct Resolved {
    const SSMLParsedTag *tag;
    std::string replacement;
};

std::string replacementOf(const SSMLParsedTag &tag) {
    if (const auto *sayAs = std::get_if<SSMLParsedTag::SayAs>(&tag.type))
        return SayAsInterpreter::interpret(sayAs->content, sayAs->interpretAs, sayAs->format);
    if (const auto *sub = std::get_if<SSMLParsedTag::Sub>(&tag.type))
        return sub->alias;
    return std::get<SSMLParsedTag::Phoneme>(tag.type).content;
}

TtsPhoneticOverride overrideFor(const SSMLParsedTag::Phoneme &phoneme, std::int64_t wordIndex) {
    return TtsPhoneticOverride{wordIndex, SSMLProcessor::tokenizePhonemes(phoneme.ph),
                               text::scalarsAsWritten(phoneme.ph), phoneme.ph, text::trimmedBlanks(phoneme.content)};
}

// The element patterns cannot match overlapping ranges (an element's attributes hold no ">" and its
// content no "<"); should two ever overlap, the one that starts later is left as written.
std::vector<SSMLParsedTag> withoutOverlaps(std::vector<SSMLParsedTag> tags) {
    std::vector<SSMLParsedTag> kept;
    std::size_t end = 0;
    for (auto tag = tags.rbegin(); tag != tags.rend(); ++tag)
        if (tag->range.begin >= end) {
            end = tag->range.end;
            kept.push_back(std::move(*tag));
        }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

// For each position, what countWordsBeforeIndex gives for it, in one pass over the text. A position
// inside a character cuts it as the prefix up to it would: character boundaries before a position do
// not depend on what follows it, and the cut piece counts as one character.
std::vector<std::int64_t> wordCountsBefore(std::string_view text, const std::vector<std::size_t> &positions) {
    std::vector<std::size_t> order(positions.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return positions[a] < positions[b]; });
    const std::vector<std::string_view> characters = text::characterViews(text);
    std::vector<std::int64_t> counts(positions.size());
    std::int64_t count = 0;
    bool inWord = false;
    std::size_t next = 0; // the first character not yet counted
    for (const std::size_t i : order) {
        const std::size_t position = std::min(positions[i], text.size());
        for (; next < characters.size(); ++next) {
            const std::size_t end =
                static_cast<std::size_t>(characters[next].data() - text.data()) + characters[next].size();
            if (end > position)
                break;
            if (isWordCharacter(characters[next])) {
                inWord = true;
            } else if (inWord) {
                inWord = false;
                ++count;
            }
        }
        counts[i] = count;
        if (next < characters.size()) {
            const std::size_t start = static_cast<std::size_t>(characters[next].data() - text.data());
            if (start < position && inWord && !isWordCharacter(text.substr(start, position - start)))
                ++counts[i];
        }
    }
    return counts;
}

} // namespace

SSMLProcessingResult SSMLProcessor::process(std::string_view input) {
    if (input.find('<') == std::string_view::npos)
        return {std::string(input), {}};
    // Offsets of matches refer to valid UTF-8.
    const std::string source = text::repairedUtf8(input);
    const std::vector<SSMLParsedTag> tags = withoutOverlaps(SSMLTagParser::parse(source));

    // Elements never overlap, so each is replaced independently; resolving from the last keeps the order
    // in which the overrides are made.
    std::vector<Resolved> resolved;
    resolved.reserve(tags.size());
    for (const SSMLParsedTag &tag : tags)
        resolved.push_back({&tag, replacementOf(tag)});

    // Assemble the output from the first element on, remembering where each replacement starts in it: a
    // phoneme's word position is counted in the text that is spoken, not in the markup around it.
    std::string output;
    std::vector<std::size_t> outputStart(resolved.size());
    std::size_t copied = 0;
    for (std::size_t i = resolved.size(); i-- > 0;) {
        const SSMLParsedTag::Range range = resolved[i].tag->range;
        output.append(source, copied, range.begin - copied);
        outputStart[i] = output.size();
        output += resolved[i].replacement;
        copied = range.end;
    }
    output.append(source, copied);

    const std::vector<std::int64_t> wordsBefore = wordCountsBefore(output, outputStart);
    std::vector<TtsPhoneticOverride> overrides;
    for (std::size_t i = 0; i < resolved.size(); ++i)
        if (const auto *phoneme = std::get_if<SSMLParsedTag::Phoneme>(&resolved[i].tag->type))
            overrides.push_back(overrideFor(*phoneme, wordsBefore[i]));
    std::stable_sort(overrides.begin(), overrides.end(),
                     [](const auto &left, const auto &right) { return left.wordIndex < right.wordIndex; });
    return {std::move(output), std::move(overrides)};
}

std::int64_t SSMLProcessor::countWordsBeforeIndex(std::string_view text, std::size_t index) {
    std::int64_t count = 0;
    bool inWord = false;
    for (std::string_view character : text::characterViews(text.substr(0, std::min(index, text.size())))) {
        if (isWordCharacter(character)) {
            inWord = true;
        } else if (inWord) {
            inWord = false;
            ++count;
        }
    }
    return count;
}

std::vector<std::string> SSMLProcessor::tokenizePhonemes(std::string_view ph) {
    const std::string trimmed = text::trimmedBlanks(ph);
    if (trimmed.find(' ') == std::string::npos)
        return {trimmed};
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (start <= trimmed.size()) {
        const std::size_t end = std::min(trimmed.find(' ', start), trimmed.size());
        if (end > start)
            tokens.push_back(trimmed.substr(start, end - start));
        start = end + 1;
    }
    return tokens;
}

} // namespace sonvale
