/*
 * Answers every question about a language from one table: its code, English name and decoder token
 * are found by the enum's number, and the way back from a code is a scan over the rows. The prompt
 * builder takes its language token from the same table.
 */
#include "Sonvale/ASR/Cohere/CohereAsrConfig.hpp"

namespace sonvale::CohereAsrConfig {
namespace {

struct LanguageEntry {
    Language language;
    std::string_view rawValue;
    std::string_view englishName;
    int tokenId;
};

// Rows must keep the order in which the enum declares its values, because entry() uses the enum's
// number as the index: Language::german is 2 and so reads the third row, token 76. A row out of
// place would give a language another one's code and token.
constexpr std::array<LanguageEntry, 14> kLanguages{{
    {Language::english, "en", "English", 62},
    {Language::french, "fr", "French", 69},
    {Language::german, "de", "German", 76},
    {Language::spanish, "es", "Spanish", 169},
    {Language::italian, "it", "Italian", 97},
    {Language::portuguese, "pt", "Portuguese", 149},
    {Language::dutch, "nl", "Dutch", 60},
    {Language::polish, "pl", "Polish", 148},
    {Language::greek, "el", "Greek", 77},
    {Language::arabic, "ar", "Arabic", 28},
    {Language::japanese, "ja", "Japanese", 98},
    {Language::chinese, "zh", "Chinese", 50},
    {Language::vietnamese, "vi", "Vietnamese", 194},
    {Language::korean, "ko", "Korean", 110},
}};

const LanguageEntry &entry(Language language) {
    return kLanguages[static_cast<std::size_t>(language)];
}

} // namespace

const std::array<Language, 14> &allLanguages() {
    static const std::array<Language, 14> languages = [] {
        std::array<Language, 14> all{};
        for (std::size_t i = 0; i < kLanguages.size(); ++i)
            all[i] = kLanguages[i].language;
        return all;
    }();
    return languages;
}

std::optional<Language> languageFromRawValue(std::string_view raw) {
    for (const auto &language : kLanguages)
        if (language.rawValue == raw)
            return language.language;
    return std::nullopt;
}

std::string_view rawValue(Language language) {
    return entry(language).rawValue;
}

std::string_view englishName(Language language) {
    return entry(language).englishName;
}

int tokenId(Language language) {
    return entry(language).tokenId;
}

std::vector<int> promptSequence(Language language) {
    using namespace SpecialTokens;
    const int languageToken = tokenId(language);
    // For English this gives 13764, 7, 4, 16, 62, 62, 5, 9, 11, 13.
    return {wordBoundary, startOfContext, startToken,  emoUndefined, languageToken, languageToken,
            pnc,          noitn,          notimestamp, nodiarize};
}

} // namespace sonvale::CohereAsrConfig
