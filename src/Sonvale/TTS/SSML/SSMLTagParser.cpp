#include "Sonvale/TTS/SSML/SSMLTagParser.hpp"

#include "platform/text/Regex.hpp"

#include <algorithm>

namespace sonvale {

namespace text = platform::text;

namespace {

const text::Regex &elementPattern(int which) {
    static const text::Regex phoneme("<phoneme\\s+([^>]+)>([^<]*)</phoneme>", text::Regex::caseInsensitive);
    static const text::Regex sub("<sub\\s+([^>]+)>([^<]*)</sub>", text::Regex::caseInsensitive);
    static const text::Regex sayAs("<say-as\\s+([^>]+)>([^<]*)</say-as>", text::Regex::caseInsensitive);
    switch (which) {
    case 0:
        return phoneme;
    case 1:
        return sub;
    default:
        return sayAs;
    }
}

// A quoted attribute value: either quotation mark opens it and either closes it.
const text::Regex &attributePattern(std::string_view name) {
    static const text::Regex ph("\\bph\\s*=\\s*[\"']([^\"']*)[\"']", text::Regex::caseInsensitive);
    static const text::Regex alphabet("\\balphabet\\s*=\\s*[\"']([^\"']*)[\"']", text::Regex::caseInsensitive);
    static const text::Regex alias("\\balias\\s*=\\s*[\"']([^\"']*)[\"']", text::Regex::caseInsensitive);
    static const text::Regex interpretAs("\\binterpret-as\\s*=\\s*[\"']([^\"']*)[\"']",
                                         text::Regex::caseInsensitive);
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

std::vector<SSMLParsedTag> SSMLTagParser::enumerateMatches(const text::Regex &pattern, std::string_view text,
                                                           TagBuilder createTagType) {
    std::vector<SSMLParsedTag> tags;
    for (const auto &match : pattern.matches(text)) {
        auto type = createTagType(match.groups[1], match.groups[2]);
        if (!type)
            continue;
        tags.push_back(SSMLParsedTag{std::move(*type), {match.begin, match.end}});
    }
    return tags;
}

std::vector<SSMLParsedTag> SSMLTagParser::parse(std::string_view text) {
    constexpr TagBuilder builders[] = {phonemeTag, subTag, sayAsTag};
    std::vector<SSMLParsedTag> tags;
    for (int which = 0; which < 3; ++which) {
        auto found = enumerateMatches(elementPattern(which), text, builders[which]);
        std::move(found.begin(), found.end(), std::back_inserter(tags));
    }
    std::stable_sort(tags.begin(), tags.end(), [](const SSMLParsedTag &left, const SSMLParsedTag &right) {
        return left.range.begin > right.range.begin;
    });
    return tags;
}

} // namespace sonvale
