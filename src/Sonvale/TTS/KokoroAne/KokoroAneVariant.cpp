/*
 * Ties each language variant to its raw name, model repository, default voice and voice list, and
 * finds a variant from its name. The lookup walks the list of cases and compares raw names, so
 * names are kept in one table. In the switches, variants without a case of their own fall to the
 * English values.
 */
#include "Sonvale/TTS/KokoroAne/KokoroAneVariant.hpp"

#include "Sonvale/TTS/KokoroAne/KokoroAneConstants.hpp"

namespace sonvale {

namespace {

// Indexed by the enum's value, so the order must match Case: mandarin is 1, french is 4.
constexpr std::array<std::string_view, 5> kRawValues{"english", "mandarin", "japanese", "spanish", "french"};

} // namespace

std::optional<KokoroAneVariant> KokoroAneVariant::fromRawValue(std::string_view rawValue) {
    for (const KokoroAneVariant variant : allCases())
        if (variant.rawValue() == rawValue)
            return variant;
    return std::nullopt;
}

const std::array<KokoroAneVariant, 5> &KokoroAneVariant::allCases() {
    // fromRawValue searches this list, so a variant missing here can't be found by name.
    static const std::array<KokoroAneVariant, 5> cases{english, mandarin, japanese, spanish, french};
    return cases;
}

std::string_view KokoroAneVariant::rawValue() const noexcept {
    return kRawValues[static_cast<std::size_t>(value_)];
}

Repo KokoroAneVariant::repo() const {
    switch (value_) {
    case mandarin:
        return Repo::kokoroAneZh;
    case japanese:
        return Repo::kokoroAneJa;
    // English, Spanish and French share one repository.
    default:
        return Repo::kokoroAne;
    }
}

std::string_view KokoroAneVariant::defaultVoice() const noexcept {
    using C = KokoroAneConstants;
    switch (value_) {
    case mandarin:
        return C::defaultVoiceMandarin;
    case japanese:
        return C::defaultVoiceJapanese;
    case spanish:
        return C::defaultVoiceSpanish;
    case french:
        return C::defaultVoiceFrench;
    default:
        return C::defaultVoice;
    }
}

const std::vector<std::string> &KokoroAneVariant::knownVoices() const {
    using C = KokoroAneConstants;
    switch (value_) {
    case mandarin:
        return C::mandarinVoices();
    case japanese:
        return C::japaneseVoices();
    case spanish:
        return C::spanishVoices();
    case french:
        return C::frenchVoices();
    default:
        return C::englishVoices();
    }
}

} // namespace sonvale
