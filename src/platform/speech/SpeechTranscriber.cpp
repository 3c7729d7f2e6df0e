/*
 * Maps loosely written locale names to the ones speech transcription supports and reads the user's
 * locale from the environment. Both go through split, which cuts an identifier into a lower-case
 * language and an upper-case region, so case and separator make no difference. The constructors
 * only store what they are given and do not check the locale against the supported list.
 */
#include "platform/speech/SpeechTranscriber.hpp"

#include <cctype>
#include <cstdlib>

namespace sonvale::platform::speech {
namespace {

struct LocaleParts {
    std::string language;
    std::string region;
};

std::string lowercase(std::string text) {
    for (auto &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string uppercase(std::string text) {
    for (auto &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// "en_US.UTF-8@euro", "en-US" and "en" alike: language, then an optional region.
LocaleParts split(std::string_view identifier) {
    // When nothing is found the position is npos, and substr(0, npos) keeps the whole text, so
    // "en" passes both cuts unchanged.
    const auto end = identifier.find_first_of(".@");
    identifier = identifier.substr(0, end);
    const auto separator = identifier.find_first_of("_-");
    LocaleParts parts{lowercase(std::string(identifier.substr(0, separator))), ""};
    // Everything after the first separator counts as the region: "zh_Hans_CN" gives "zh" and
    // "HANS_CN".
    if (separator != std::string_view::npos)
        parts.region = uppercase(std::string(identifier.substr(separator + 1)));
    return parts;
}

} // namespace

SpeechTranscriber::SpeechTranscriber(std::string locale, Options options)
    : locale_(std::move(locale)), options_(options) {}

SpeechTranscriber::SpeechTranscriber(std::string locale, Preset)
    : SpeechTranscriber(std::move(locale), Options{.volatileResults = true, .audioTimeRange = true}) {}

std::vector<std::string> SpeechTranscriber::supportedLocales() {
    return {"en-US"};
}

std::optional<std::string> SpeechTranscriber::supportedLocale(std::string_view equivalentTo) {
    const auto wanted = split(equivalentTo);
    if (wanted.language.empty())
        return std::nullopt;
    for (const auto &supported : supportedLocales()) {
        const auto parts = split(supported);
        // A bare language takes the first supported locale of that language, so list order
        // decides; "en-GB" does not fall back to "en-US".
        if (parts.language == wanted.language && (wanted.region.empty() || parts.region == wanted.region))
            return supported;
    }
    return std::nullopt;
}

std::string currentLocaleIdentifier() {
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *value = std::getenv(variable);
        if (value == nullptr || *value == '\0')
            continue;
        const std::string_view identifier(value);
        // Returns instead of trying the next variable: LC_ALL=C wins even when LANG names a real
        // locale.
        if (identifier == "C" || identifier == "POSIX" || identifier.starts_with("C."))
            return {};
        const auto parts = split(identifier);
        return parts.region.empty() ? parts.language : parts.language + "-" + parts.region;
    }
    return {};
}

} // namespace sonvale::platform::speech
