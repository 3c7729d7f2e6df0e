#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sonvale {

// The language packs of the PocketTTS repository. The "_24l" packs have a 24-layer flow language
// model, the others 6 layers.
enum class PocketTtsLanguage {
    english,
    french24L,
    german,
    german24L,
    italian,
    italian24L,
    portuguese,
    portuguese24L,
    spanish,
    spanish24L,
};

// Every pack, in declaration order.
const std::array<PocketTtsLanguage, 10> &allPocketTtsLanguages();

// "english", "french_24l", "german", ...: the pack's folder name in the repository.
std::string_view rawValue(PocketTtsLanguage language) noexcept;
// The pack whose raw value matches exactly (case-sensitive), or none.
std::optional<PocketTtsLanguage> pocketTtsLanguage(std::string_view rawValue);

// "v2.1/" followed by the raw value: the pack's folder inside the repository.
std::string repoSubdirectory(PocketTtsLanguage language);
// 24 for the "_24l" packs, 6 for the others.
std::int64_t transformerLayers(PocketTtsLanguage language) noexcept;

} // namespace sonvale
