/*
 * Answers every question about a language (its model code, its tag, its voices) from one constant
 * table. Lookups by language index the table with the enum's value, while lookups by text scan it
 * from the top and compare exactly.
 */
#include "Sonvale/TTS/G2P/MultilingualG2PLanguage.hpp"

#include "platform/text/Unicode.hpp"

namespace sonvale::multilingualG2PLanguage {

namespace {

struct LanguageEntry {
    MultilingualG2PLanguage language;
    std::string_view code;
    std::string_view femalePrefix;
    std::string_view malePrefix;
};

// The rows must stay in the enum's declaration order, because entryOf() uses the enum value as the
// index; a swapped row would give one language another's code. A new language needs a row here and
// a larger array size, also in allCases().
constexpr std::array<LanguageEntry, 9> entries{{
    {MultilingualG2PLanguage::americanEnglish, "eng-us", "af", "am"},
    {MultilingualG2PLanguage::britishEnglish, "eng-uk", "bf", "bm"},
    {MultilingualG2PLanguage::spanish, "spa", "ef", "em"},
    {MultilingualG2PLanguage::french, "fra", "ff", "fm"},
    {MultilingualG2PLanguage::hindi, "hin", "hf", "hm"},
    {MultilingualG2PLanguage::italian, "ita", "if", "im"},
    {MultilingualG2PLanguage::japanese, "jpn", "jf", "jm"},
    {MultilingualG2PLanguage::brazilianPortuguese, "por-bz", "pf", "pm"},
    {MultilingualG2PLanguage::mandarinChinese, "cmn", "zf", "zm"},
}};

// at() throws std::out_of_range for an enum value without a row.
const LanguageEntry &entryOf(MultilingualG2PLanguage language) { return entries.at(static_cast<std::size_t>(language)); }

} // namespace

const std::array<MultilingualG2PLanguage, 9> &allCases() {
    static const std::array<MultilingualG2PLanguage, 9> cases = [] {
        std::array<MultilingualG2PLanguage, 9> languages{};
        for (std::size_t i = 0; i < entries.size(); ++i)
            languages[i] = entries[i].language;
        return languages;
    }();
    return cases;
}

std::string_view charsiuCode(MultilingualG2PLanguage language) { return entryOf(language).code; }

std::string_view rawValue(MultilingualG2PLanguage language) { return charsiuCode(language); }

std::optional<MultilingualG2PLanguage> fromRawValue(std::string_view code) {
    for (const auto &entry : entries)
        if (entry.code == code)
            return entry.language;
    return std::nullopt;
}

std::string prefix(MultilingualG2PLanguage language) { return "<" + std::string(charsiuCode(language)) + ">: "; }

std::optional<MultilingualG2PLanguage> fromKokoroVoice(std::string_view voice) {
    // The first two user-perceived characters, as written.
    const auto characters = platform::text::charactersAsWritten(voice);
    if (characters.size() < 2)
        return std::nullopt;
    // "af_heart" gives "af" and so American English. A combining accent after the "f" belongs to
    // the second character, so such a voice matches no prefix.
    const std::string head = characters[0] + characters[1];
    for (const auto &entry : entries)
        if (entry.femalePrefix == head || entry.malePrefix == head)
            return entry.language;
    return std::nullopt;
}

} // namespace sonvale::multilingualG2PLanguage
