#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sonvale {

// Written-to-spoken normalization with the dictel grammars in seven languages ("I have 2 apples." ->
// "I have two apples."). A text the library cannot answer for comes back unchanged; the library reads a
// text only up to its first NUL character. No instances; every member may be used from any thread.
class NemoTextNormalizer {
public:
    // The raw value of each language is the library's code: "en", "zh", "ja", "fr", "es", "de", "hi".
    enum class Language { english, mandarin, japanese, french, spanish, german, hindi };

    NemoTextNormalizer() = delete;

    static bool isAvailable() { return true; }

    static std::string_view rawValue(Language language);
    // One of the seven codes exactly as written ("EN" and "eng" are none).
    static std::optional<Language> language(std::string_view rawValue);

    static std::string normalize(std::string_view text, Language language);
};

} // namespace sonvale
