/*
 * Maps each language to its code and script through one constant table, and finds a language from
 * its code by searching that same table. The enumeration's value is the row index, so a language
 * added or moved in the enumeration needs the same change in the table.
 */
#include "Sonvale/Shared/Language.hpp"

namespace sonvale {
namespace {

// A row left out at the end still compiles: the array fills the gap with an empty code and
// Script::latin.
struct LanguageInfo {
    std::string_view code;
    Script script;
};

// Indexed by the enumeration's value.
constexpr std::array<LanguageInfo, allLanguages.size()> kLanguages{{
    {"en", Script::latin},    {"es", Script::latin},    {"fr", Script::latin},    {"de", Script::latin},
    {"it", Script::latin},    {"pt", Script::latin},    {"ro", Script::latin},    {"nl", Script::latin},
    {"da", Script::latin},    {"sv", Script::latin},    {"fi", Script::latin},    {"hu", Script::latin},
    {"et", Script::latin},    {"lv", Script::latin},    {"lt", Script::latin},    {"mt", Script::latin},
    {"pl", Script::latin},    {"cs", Script::latin},    {"sk", Script::latin},    {"sl", Script::latin},
    {"hr", Script::latin},    {"bs", Script::latin},    {"ru", Script::cyrillic}, {"uk", Script::cyrillic},
    {"be", Script::cyrillic}, {"bg", Script::cyrillic}, {"sr", Script::cyrillic}, {"el", Script::greek},
}};

// The index is not checked, so `language` must be a named enumerator; Language::spanish is 1 and
// gives the "es" row.
const LanguageInfo &info(Language language) {
    return kLanguages[static_cast<size_t>(language)];
}

} // namespace

std::string_view rawValue(Language language) {
    return info(language).code;
}

std::optional<Language> languageFromRawValue(std::string_view code) {
    for (const auto language : allLanguages)
        if (info(language).code == code)
            return language;
    return std::nullopt;
}

Script script(Language language) {
    return info(language).script;
}

} // namespace sonvale
