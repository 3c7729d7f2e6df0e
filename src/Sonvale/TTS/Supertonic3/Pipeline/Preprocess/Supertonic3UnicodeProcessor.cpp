/*
 * Turns text into the fixed-width rows of indices and the masks that go with them. preprocess
 * normalizes the text, strips pictographs, rewrites symbols, tidies punctuation and blanks and
 * wraps the result in language tags. encode does this for each text, looks up each code point in
 * indexer_ and builds the mask from the number of positions used. The order within preprocess
 * matters, because later replacements clean up what earlier ones leave behind.
 */
#include "Sonvale/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"

#include "Sonvale/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3Error.hpp"
#include "platform/text/Regex.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace sonvale {
namespace {

namespace text = platform::text;
using Pair = std::pair<std::string_view, std::string_view>;

// Both ends of a range are included, and code points between ranges are kept, such as U+1F650 to
// U+1F67F.
constexpr std::array<std::pair<char32_t, char32_t>, 8> removedRanges{{
    {0x1F1E6, 0x1F1FF},
    {0x2600, 0x26FF},
    {0x2700, 0x27BF},
    {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF},
    {0x1F700, 0x1F7FF},
    {0x1F800, 0x1F9FF},
    {0x1FA00, 0x1FAFF},
}};

constexpr std::array<Pair, 17> symbolReplacements{{
    {"\u2013", "-"},
    {"\u2011", "-"},
    {"\u2014", "-"},
    {"_", " "},
    {"\u201C", "\""},
    {"\u201D", "\""},
    {"\u2018", "'"},
    {"\u2019", "'"},
    {"\u00B4", "'"},
    {"`", "'"},
    {"[", " "},
    {"]", " "},
    {"|", " "},
    {"/", " "},
    {"#", " "},
    {"\u2192", " "},
    {"\u2190", " "},
}};

constexpr std::array<std::string_view, 5> decorativeSymbols{"\u2665", "\u2606", "\u2661", "\u00A9", "\\"};

// These match only with the comma, so a bare "e.g." stays. "e.g., tea" becomes "for example,  tea"
// with two blanks, which the later whitespace step reduces to one.
constexpr std::array<Pair, 3> expressionReplacements{{
    {"@", " at "},
    {"e.g.,", "for example, "},
    {"i.e.,", "that is, "},
}};

constexpr std::array<Pair, 7> blankBeforePunctuation{{
    {" ,", ","},
    {" .", "."},
    {" !", "!"},
    {" ?", "?"},
    {" ;", ";"},
    {" :", ":"},
    {" '", "'"},
}};

constexpr std::array<Pair, 3> doubledQuotes{{{"\"\"", "\""}, {"''", "'"}, {"``", "`"}}};

constexpr std::u32string_view closingPunctuation =
    U".!?;:,'\"\u201C\u201D\u2018\u2019)]}\u2026\u3002\u300D\u300F\u3011\u3009\u300B\u203A\u00BB";

// The result is built in a separate string and the search goes on behind each match, so inserted
// text is not scanned again and a `to` that contains `from` cannot loop. An empty `from` would
// match everywhere without advancing.
void replaceAll(std::string &value, std::string_view from, std::string_view to) {
    if (from.empty())
        return;
    std::string result;
    std::size_t start = 0;
    for (std::size_t found = value.find(from); found != std::string::npos; found = value.find(from, start)) {
        result.append(value, start, found - start);
        result.append(to);
        start = found + from.size();
    }
    result.append(value, start);
    value = std::move(result);
}

bool isRemoved(char32_t scalar) {
    return std::any_of(removedRanges.begin(), removedRanges.end(),
                       [scalar](const auto &range) { return scalar >= range.first && scalar <= range.second; });
}

std::string withoutPictographs(std::string_view value) {
    std::u32string scalars = text::unicodeScalars(value);
    std::erase_if(scalars, isRemoved);
    return text::utf8FromScalars(scalars);
}

std::string collapsedWhitespace(const std::string &value) {
    try {
        return text::Regex("\\s+").replacingAll(value, " ");
    } catch (const std::invalid_argument &) {
        return value;
    }
}

// Looks at the last code point rather than the last byte, since many of the closing marks take
// several bytes in UTF-8.
bool endsClosed(std::string_view value) {
    const std::u32string scalars = text::unicodeScalars(value);
    return !scalars.empty() && closingPunctuation.find(scalars.back()) != std::u32string_view::npos;
}

} // namespace

std::string Supertonic3UnicodeProcessor::preprocess(std::string_view input, std::string_view language) {
    // Decomposition comes first, so later steps see letters and marks apart: "é" becomes "e" plus
    // U+0301 and takes two positions in encode.
    std::string value = withoutPictographs(text::compatibilityDecomposed(input));
    for (const auto &[from, to] : symbolReplacements)
        replaceAll(value, from, to);
    for (const auto symbol : decorativeSymbols)
        replaceAll(value, symbol, "");
    for (const auto &[from, to] : expressionReplacements)
        replaceAll(value, from, to);
    // Has to follow the symbol step, which can put a blank before a mark: "word]." turns into
    // "word ." there and into "word." here.
    for (const auto &[from, to] : blankBeforePunctuation)
        replaceAll(value, from, to);
    // One pass only halves a run: four quotes become two, and a second pass leaves one. Each pass
    // shortens the text, so the loop ends.
    for (const auto &[from, to] : doubledQuotes)
        while (value.find(from) != std::string::npos)
            replaceAll(value, from, to);
    value = text::trimmedBlanksAndLineEnds(collapsedWhitespace(value));
    // Text without a closing mark gets a full stop. Empty text stays empty, which encode relies on
    // to detect it.
    if (!value.empty() && !endsClosed(value))
        value += ".";
    const std::string tag(language);
    return "<" + tag + ">" + value + "</" + tag + ">";
}

Supertonic3UnicodeProcessor::Encoded
Supertonic3UnicodeProcessor::encode(const std::vector<std::string> &texts,
                                    const std::vector<std::string> &languages) const {
    // Texts and languages are paired by index, so unequal counts are refused before any work is
    // done.
    if (texts.size() != languages.size())
        throw std::invalid_argument("Supertonic3UnicodeProcessor::encode: " + std::to_string(texts.size()) +
                                    " texts but " + std::to_string(languages.size()) + " language codes");
    constexpr int width = Supertonic3Constants::textTFixed;
    Encoded encoded;
    std::vector<int> lengths;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        const std::string &language = languages[index];
        if (!Supertonic3Constants::isAvailable(language))
            throw Supertonic3Error::unsupportedLanguage(language);
        const std::string tagged = preprocess(texts[index], language);
        // The two tags alone take five bytes of brackets and slash plus the language twice: for
        // "en", "<en></en>" is 9 bytes. That size means nothing was left of the text.
        if (tagged.size() == 2 * language.size() + 5)
            throw Supertonic3Error::emptyText();
        const std::u32string scalars = text::unicodeScalars(tagged);
        // Code points beyond the width are dropped, the closing tag included, so long text has to
        // be chunked before it gets here.
        const std::size_t used = std::min<std::size_t>(scalars.size(), width);
        // Positions past `used` keep the 0 set here, and the mask marks them as unused.
        auto &row = encoded.ids.emplace_back(width, 0);
        for (std::size_t position = 0; position < used; ++position) {
            const auto value = static_cast<std::size_t>(scalars[position]);
            // A code point past the end of the table becomes -1; within it, the table's entry is
            // taken as it is.
            row[position] = value < indexer_.size() ? indexer_[value] : -1;
        }
        lengths.push_back(static_cast<int>(used));
    }
    encoded.mask = mask(lengths, width);
    return encoded;
}

// Each text gets one row inside a middle dimension of size one: length 2 with maxLen 4 gives {{1,
// 1, 0, 0}}. Negative values count as 0 and a length above maxLen is capped, so the fill stays
// inside the row.
std::vector<std::vector<std::vector<float>>> Supertonic3UnicodeProcessor::mask(const std::vector<int> &lengths,
                                                                               int maxLen) {
    const auto width = static_cast<std::size_t>(std::max(maxLen, 0));
    std::vector<std::vector<std::vector<float>>> rows;
    for (const int length : lengths) {
        std::vector<float> row(width, 0.0F);
        std::fill_n(row.begin(), std::min(width, static_cast<std::size_t>(std::max(length, 0))), 1.0F);
        rows.push_back({std::move(row)});
    }
    return rows;
}

} // namespace sonvale
