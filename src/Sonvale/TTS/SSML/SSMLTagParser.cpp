#include "Sonvale/TTS/SSML/SSMLTagParser.hpp"

#include "platform/text/Regex.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>

namespace sonvale {

namespace text = platform::text;

namespace {

bool equalsIgnoringAsciiCase(char left, char right) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(left) == lower(right);
}

// Where an element of one name can stand: "<name", white space, attributes up to the first ">", content
// up to the next "<", and "</name>". Names are compared as the element patterns compare them without
// regard to case: ASCII letters in either case, and "ſ" (U+017F), whose case folding is "s", for "s".
//
// Each place found here is the one match its element pattern can have there, since the attribute and
// content runs can end only at the first ">" and "<" after them. Knowing that, the search is linear:
// the next ">" and "<" are remembered between candidates, and when the closing tag after one ">" is
// wrong, every later candidate that reaches the same ">" is rejected at once. A pattern search alone
// would rescan the rest of the text for every "<name" without a ">" after it.
class ElementLocator {
public:
    ElementLocator(std::string_view text, std::string_view name) : text_(text), name_(name) {}

    std::vector<SSMLParsedTag::Range> ranges() {
        std::vector<SSMLParsedTag::Range> found;
        std::size_t from = 0;
        while ((from = text_.find('<', from)) != std::string_view::npos) {
            const Attempt attempt = attemptAt(from);
            if (attempt.noMoreMatches)
                break;
            if (attempt.end) {
                found.push_back({from, *attempt.end});
                from = *attempt.end;
            } else {
                ++from;
            }
        }
        return found;
    }

private:
    struct Attempt {
        std::optional<std::size_t> end;
        bool noMoreMatches = false;
    };

    static constexpr std::size_t none = std::string_view::npos;

    // The end of the name at `at`, or none.
    std::optional<std::size_t> nameEnd(std::size_t at) const {
        for (char expected : name_) {
            if (at < text_.size() && equalsIgnoringAsciiCase(text_[at], expected)) {
                ++at;
            } else if (expected == 's' && text_.substr(at, 2) == "\u017F") {
                at += 2;
            } else {
                return std::nullopt;
            }
        }
        return at;
    }

    Attempt attemptAt(std::size_t open) {
        const auto afterName = nameEnd(open + 1);
        if (!afterName)
            return {};
        // At least one white-space scalar; the attributes need at least one character after the run
        // starts, which may be the run's last scalar when ">" follows it.
        std::size_t position = *afterName;
        int blanks = 0;
        while (position < text_.size()) {
            std::size_t next = position;
            const char32_t scalar = scalarAt(next);
            if (!text::isWhiteSpace(scalar))
                break;
            position = next;
            ++blanks;
        }
        if (blanks == 0)
            return {};
        const std::size_t close = nextFrom('>', position, closeCache_);
        if (close == none)
            return {{}, true};
        if (close == position && blanks < 2)
            return {};
        if (close == rejectedClose_)
            return {};
        const std::size_t contentEnd = nextFrom('<', close + 1, contentEndCache_);
        if (contentEnd == none)
            return {{}, true};
        const auto end = closingTagEnd(contentEnd);
        if (!end)
            rejectedClose_ = close;
        return {end, false};
    }

    std::optional<std::size_t> closingTagEnd(std::size_t at) const {
        if (text_.substr(at, 2) != "</")
            return std::nullopt;
        const auto afterName = nameEnd(at + 2);
        if (!afterName || *afterName >= text_.size() || text_[*afterName] != '>')
            return std::nullopt;
        return *afterName + 1;
    }

    // The first `c` at or after `from`. The queries of one kind never move back, so an answer stays
    // good until the search has passed it, and every stretch of text is searched once.
    struct NextCache {
        std::size_t from = 0;
        std::size_t found = none;
        bool valid = false;
    };
    std::size_t nextFrom(char c, std::size_t from, NextCache &cache) const {
        if (cache.valid && from >= cache.from && (cache.found == none || cache.found >= from))
            return cache.found;
        cache = {from, text_.find(c, from), true};
        return cache.found;
    }

    // Decodes the scalar at `at` (valid UTF-8) and moves `at` past it.
    char32_t scalarAt(std::size_t &at) const {
        const auto lead = static_cast<unsigned char>(text_[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::u32string scalars = text::unicodeScalars(text_.substr(at, length));
        at += length;
        return scalars.empty() ? U'\uFFFD' : scalars.front();
    }

    std::string_view text_;
    std::string_view name_;
    NextCache closeCache_;
    NextCache contentEndCache_;
    std::size_t rejectedClose_ = none;
};

// A quoted attribute value: either quotation mark opens it and either closes it.
const text::Regex &attributePattern(std::string_view name) {
    static const text::Regex ph("\\bph\\s*=\\s*[\"']([^\"']*)[\"']", text::Regex::caseInsensitive);
    static const text::Regex alphabet("\\balphabet\\s*=\\s*[\"']([^\"']*)[\"']", text::Regex::caseInsensitive);
    static const text::Regex alias("\\balias\\s*=\\s*[\"']([^\"']*)[\"']", text::Regex::caseInsensitive);
    static const text::Regex interpretAs("\\binterpret-as\\s*=\\s*[\"']([^\"']*)[\"']", text::Regex::caseInsensitive);
    static const text::Regex format("\\bformat\\s*=\\s*[\"']([^\"']*)[\"']", text::Regex::caseInsensitive);
    if (name == "ph")
        return ph;
    if (name == "alphabet")
        return alphabet;
    if (name == "alias")
        return alias;
    if (name == "interpret-as")
        return interpretAs;
    return format;
}

std::optional<std::string> attribute(std::string_view name, const std::string &attributes) {
    const auto match = attributePattern(name).firstMatch(attributes);
    if (!match)
        return std::nullopt;
    return match->groups[1];
}

std::optional<SSMLParsedTag::TagType> phonemeTag(const std::optional<std::string> &attributes,
                                                 const std::optional<std::string> &content) {
    if (!attributes || !content)
        return std::nullopt;
    auto ph = attribute("ph", *attributes);
    if (!ph)
        return std::nullopt;
    return SSMLParsedTag::Phoneme{attribute("alphabet", *attributes).value_or("ipa"), std::move(*ph), *content};
}

std::optional<SSMLParsedTag::TagType> subTag(const std::optional<std::string> &attributes,
                                             const std::optional<std::string> &content) {
    if (!attributes || !content)
        return std::nullopt;
    auto alias = attribute("alias", *attributes);
    if (!alias)
        return std::nullopt;
    return SSMLParsedTag::Sub{std::move(*alias), *content};
}

std::optional<SSMLParsedTag::TagType> sayAsTag(const std::optional<std::string> &attributes,
                                               const std::optional<std::string> &content) {
    if (!attributes || !content)
        return std::nullopt;
    auto interpretAs = attribute("interpret-as", *attributes);
    if (!interpretAs)
        return std::nullopt;
    return SSMLParsedTag::SayAs{std::move(*interpretAs), attribute("format", *attributes), *content};
}

} // namespace

const text::Regex &SSMLTagParser::phonemePattern() {
    static const text::Regex pattern("<phoneme\\s+([^>]+)>([^<]*)</phoneme>", text::Regex::caseInsensitive);
    return pattern;
}

const text::Regex &SSMLTagParser::subPattern() {
    static const text::Regex pattern("<sub\\s+([^>]+)>([^<]*)</sub>", text::Regex::caseInsensitive);
    return pattern;
}

const text::Regex &SSMLTagParser::sayAsPattern() {
    static const text::Regex pattern("<say-as\\s+([^>]+)>([^<]*)</say-as>", text::Regex::caseInsensitive);
    return pattern;
}

std::vector<SSMLParsedTag> SSMLTagParser::enumerateMatches(const text::Regex &pattern, std::string_view elementName,
                                                           std::string_view text, TagBuilder createTagType) {
    std::vector<SSMLParsedTag> tags;
    for (const SSMLParsedTag::Range range : ElementLocator(text, elementName).ranges()) {
        // The pattern reads the groups of the element where the locator found it.
        const std::string_view element = text.substr(range.begin, range.end - range.begin);
        const auto match = pattern.firstMatch(element);
        if (!match || match->begin != 0 || match->end != element.size())
            continue;
        auto type = createTagType(match->groups[1], match->groups[2]);
        if (!type)
            continue;
        tags.push_back(SSMLParsedTag{std::move(*type), range});
    }
    return tags;
}

std::vector<SSMLParsedTag> SSMLTagParser::parse(std::string_view text) {
    std::vector<SSMLParsedTag> tags;
    const auto collect = [&](const text::Regex &pattern, std::string_view name, TagBuilder builder) {
        auto found = enumerateMatches(pattern, name, text, builder);
        std::move(found.begin(), found.end(), std::back_inserter(tags));
    };
    collect(phonemePattern(), "phoneme", phonemeTag);
    collect(subPattern(), "sub", subTag);
    collect(sayAsPattern(), "say-as", sayAsTag);
    std::stable_sort(tags.begin(), tags.end(), [](const SSMLParsedTag &left, const SSMLParsedTag &right) {
        return left.range.begin > right.range.begin;
    });
    return tags;
}

} // namespace sonvale
