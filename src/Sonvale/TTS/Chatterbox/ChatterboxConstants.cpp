/*
 * Answers which language codes the engine takes, from fixed sets built on first use. isSupported
 * lowercases a copy of the code and looks for an exact match, so entries must be lowercase and
 * "en-US" is not found.
 */
#include "Sonvale/TTS/Chatterbox/ChatterboxConstants.hpp"

#include <algorithm>
#include <cctype>

namespace sonvale::ChatterboxConstants {

const std::set<std::string> &supportedLanguages() {
    static const std::set<std::string> codes{"ar", "da", "de", "el", "en", "es", "fi", "fr", "hi",
                                             "it", "ms", "nl", "no", "pl", "pt", "sv", "sw", "tr"};
    return codes;
}

const std::set<std::string> &unsupportedLanguages() {
    static const std::set<std::string> codes{"zh", "ja", "he", "ko", "ru"};
    return codes;
}

bool isSupported(std::string_view language) {
    std::string code(language);
    // std::tolower is undefined for negative values other than EOF, hence the unsigned char
    // parameter.
    std::transform(code.begin(), code.end(), code.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return supportedLanguages().contains(code);
}

} // namespace sonvale::ChatterboxConstants
