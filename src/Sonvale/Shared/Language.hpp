#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace sonvale {

// The alphabets the multilingual recognizers write in.
enum class Script { latin, cyrillic, greek };

// The European languages a caller can ask the multilingual recognizers for, in catalogue order.
enum class Language {
    english,
    spanish,
    french,
    german,
    italian,
    portuguese,
    romanian,
    dutch,
    danish,
    swedish,
    finnish,
    hungarian,
    estonian,
    latvian,
    lithuanian,
    maltese,
    polish,
    czech,
    slovak,
    slovenian,
    croatian,
    bosnian,
    russian,
    ukrainian,
    belarusian,
    bulgarian,
    serbian,
    greek,
};

inline constexpr std::array<Language, 28> allLanguages{
    Language::english,    Language::spanish,   Language::french,   Language::german,    Language::italian,
    Language::portuguese, Language::romanian,  Language::dutch,    Language::danish,    Language::swedish,
    Language::finnish,    Language::hungarian, Language::estonian, Language::latvian,   Language::lithuanian,
    Language::maltese,    Language::polish,    Language::czech,    Language::slovak,    Language::slovenian,
    Language::croatian,   Language::bosnian,   Language::russian,  Language::ukrainian, Language::belarusian,
    Language::bulgarian,  Language::serbian,   Language::greek,
};

// The two-letter code ("en", "sr", ...).
std::string_view rawValue(Language language);
// The language with exactly this code (case-sensitive), or none.
std::optional<Language> languageFromRawValue(std::string_view code);
Script script(Language language);

} // namespace sonvale
