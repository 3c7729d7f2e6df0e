/*
 * Maps languages to library codes and back through one table, and passes text to the library's C
 * interface. The result is copied into an ordinary string, so callers never handle the library's
 * memory.
 */
#include "Sonvale/TTS/Shared/NemoTextNormalizer.hpp"

#include <dictel/dictel.h>

#include <array>
#include <utility>

namespace sonvale {

namespace {

constexpr std::array<std::pair<NemoTextNormalizer::Language, std::string_view>, 7> codes = {{
    {NemoTextNormalizer::Language::english, "en"},
    {NemoTextNormalizer::Language::mandarin, "zh"},
    {NemoTextNormalizer::Language::japanese, "ja"},
    {NemoTextNormalizer::Language::french, "fr"},
    {NemoTextNormalizer::Language::spanish, "es"},
    {NemoTextNormalizer::Language::german, "de"},
    {NemoTextNormalizer::Language::hindi, "hi"},
}};

} // namespace

std::string_view NemoTextNormalizer::rawValue(Language language) {
    for (const auto &[candidate, code] : codes)
        if (candidate == language)
            return code;
    // Reached only by a value outside the enumeration, since the table covers all seven languages.
    return "en";
}

std::optional<NemoTextNormalizer::Language> NemoTextNormalizer::language(std::string_view rawValue) {
    for (const auto &[candidate, code] : codes)
        if (code == rawValue)
            return candidate;
    return std::nullopt;
}

std::string NemoTextNormalizer::normalize(std::string_view text, Language language) {
    // A string_view need not end in a NUL character, which the C call relies on.
    const std::string buffer(text);
    const std::string code(rawValue(language));
    char *spoken = nemo_tn_fst(buffer.c_str(), code.c_str());
    if (spoken == nullptr)
        return std::string(text);
    std::string copy(spoken);
    // The text has to be copied before this call, which gives the library's buffer back.
    nemo_free_string(spoken);
    return copy;
}

} // namespace sonvale
