/*
 * Turns one recognition result into a JSON event: the text is trimmed first, and only a result
 * with text left gets its times rounded and an object built.
 */
#include "ombrel-listen/ResultEvent.hpp"

#include "ombrel-listen/Listen.hpp"
#include "platform/speech/SpeechRecognizer.hpp"

#include <cmath>

namespace ombrel {
namespace {

std::string trimmed(const std::string &text) {
    constexpr const char *kBlanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return {};
    // A non-blank exists here, so the second search cannot fail. For " hi " the positions are 1
    // and 2, and 2 - 1 + 1 keeps two characters.
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

double eventSeconds(double seconds) {
    return roundedSeconds(std::isfinite(seconds) ? seconds : 0);
}

} // namespace

std::optional<nlohmann::json> resultEvent(const sonvale::platform::speech::SpeechRecognitionResult &result,
                                          const char *type, const std::string &who) {
    auto text = trimmed(result.text);
    if (text.empty())
        return std::nullopt;
    return nlohmann::json{{"type", type},
                          {"who", who},
                          {"text", std::move(text)},
                          {"start", eventSeconds(result.startSeconds)},
                          {"end", eventSeconds(result.endSeconds)}};
}

} // namespace ombrel
