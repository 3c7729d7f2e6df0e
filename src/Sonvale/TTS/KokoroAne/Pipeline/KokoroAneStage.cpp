/*
 * Turns a stage into its name or its model folder, and a name back into a stage. Both tables are
 * indexed by the enum's numeric value, so their order must follow the declaration of Case.
 */
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneStage.hpp"

#include "Sonvale/ModelNames.hpp"

namespace sonvale {

namespace {

constexpr std::array<std::string_view, 7> kStageRawValues{"albert", "postAlbert", "alignment", "prosody",
                                                     "noise",  "vocoder",    "tail"};

} // namespace

// Compares each stage's name in chain order and is case-sensitive: "postAlbert" gives the second
// stage, "postalbert" gives none.
std::optional<KokoroAneStage> KokoroAneStage::fromRawValue(std::string_view rawValue) {
    for (const KokoroAneStage stage : allCases())
        if (stage.rawValue() == rawValue)
            return stage;
    return std::nullopt;
}

const std::array<KokoroAneStage, 7> &KokoroAneStage::allCases() {
    static const std::array<KokoroAneStage, 7> cases{albert, postAlbert, alignment, prosody, noise, vocoder, tail};
    return cases;
}

std::string_view KokoroAneStage::rawValue() const noexcept {
    return kStageRawValues[static_cast<std::size_t>(value_)];
}

std::string_view KokoroAneStage::bundleName() const noexcept {
    namespace names = ModelNames::KokoroAne;
    static constexpr std::array<std::string_view, 7> bundles{
        names::albert, names::postAlbert, names::alignment, names::prosody, names::noise, names::vocoder, names::tail};
    return bundles[static_cast<std::size_t>(value_)];
}

} // namespace sonvale
