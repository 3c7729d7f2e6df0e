/*
 * Answers questions about a language pack from one constant table: lookups by enum value index
 * straight into it, while lookups by name scan it.
 */
#include "Sonvale/TTS/PocketTTS/PocketTtsLanguage.hpp"

namespace sonvale {
namespace {

struct LanguageEntry {
    PocketTtsLanguage language;
    std::string_view rawValue;
    std::int64_t layers;
};

// Row order must follow the enum's declaration order, because entryOf uses the enum value as the
// index: german24L is 3, so it reads row 3, "german_24l" with 24 layers. A row out of place would
// give a pack another's folder and depth.
constexpr std::array<LanguageEntry, 10> entries{{
    {PocketTtsLanguage::english, "english", 6},
    {PocketTtsLanguage::french24L, "french_24l", 24},
    {PocketTtsLanguage::german, "german", 6},
    {PocketTtsLanguage::german24L, "german_24l", 24},
    {PocketTtsLanguage::italian, "italian", 6},
    {PocketTtsLanguage::italian24L, "italian_24l", 24},
    {PocketTtsLanguage::portuguese, "portuguese", 6},
    {PocketTtsLanguage::portuguese24L, "portuguese_24l", 24},
    {PocketTtsLanguage::spanish, "spanish", 6},
    {PocketTtsLanguage::spanish24L, "spanish_24l", 24},
}};

const LanguageEntry &entryOf(PocketTtsLanguage language) noexcept {
    return entries[static_cast<std::size_t>(language)];
}

} // namespace

const std::array<PocketTtsLanguage, 10> &allPocketTtsLanguages() {
    // Built from the table on the first call and shared afterwards, so the returned reference
    // stays valid; initialization of a local static is thread-safe.
    static const std::array<PocketTtsLanguage, 10> all = [] {
        std::array<PocketTtsLanguage, 10> languages{};
        for (std::size_t i = 0; i < entries.size(); ++i)
            languages[i] = entries[i].language;
        return languages;
    }();
    return all;
}

std::string_view rawValue(PocketTtsLanguage language) noexcept {
    return entryOf(language).rawValue;
}

std::optional<PocketTtsLanguage> pocketTtsLanguage(std::string_view rawValue) {
    for (const auto &entry : entries)
        if (entry.rawValue == rawValue)
            return entry.language;
    // An unknown or empty name ends here, as no row has an empty raw value.
    return std::nullopt;
}

std::string repoSubdirectory(PocketTtsLanguage language) {
    return "v2.1/" + std::string(rawValue(language));
}

std::int64_t transformerLayers(PocketTtsLanguage language) noexcept {
    return entryOf(language).layers;
}

} // namespace sonvale
