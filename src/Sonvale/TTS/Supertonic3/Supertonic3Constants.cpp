/*
 * Keeps the language lists in function-local statics, built on the first call and alive until the
 * program ends, so a caller may hold on to the returned references.
 */
#include "Sonvale/TTS/Supertonic3/Supertonic3Constants.hpp"

#include <algorithm>

namespace sonvale::Supertonic3Constants {

const std::vector<std::string> &availableLanguages() {
    static const std::vector<std::string> languages{"en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et",
                                                    "fi", "fr", "hi", "hr", "hu", "id", "it", "lt", "lv", "nl", "pl",
                                                    "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na"};
    return languages;
}

const std::set<std::string> &cjkLanguages() {
    static const std::set<std::string> languages{"ko", "ja"};
    return languages;
}

// A linear scan over whole strings: "en" is found, "EN" and "en-US" are not.
bool isAvailable(const std::string &language) {
    const auto &all = availableLanguages();
    return std::find(all.begin(), all.end(), language) != all.end();
}

} // namespace sonvale::Supertonic3Constants
