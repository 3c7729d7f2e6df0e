#pragma once

#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/StreamingChunkSize.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Sonvale/Repo.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sonvale::platform::ml {
struct MLModelConfiguration;
}

namespace sonvale {

class StreamingAsrManager;

// The ready-made streaming configurations: for each its raw value, display name, model repository,
// engine family and engine settings, and the factory of its engine.
class StreamingModelVariant {
public:
    enum Case {
        parakeetEou160ms,
        parakeetEou320ms,
        parakeetEou1280ms,
        nemotron2240ms,
        nemotron1120ms,
        nemotron560ms,
        parakeetUnified2080ms,
        parakeetUnified1120ms,
        parakeetUnified320ms,
        parakeetUnified640ms,
        parakeetUnifiedOffline15s,
    };

    enum class EngineFamily { parakeetEou, nemotron, parakeetUnified };

    constexpr StreamingModelVariant(Case value) : value_(value) {}
    constexpr operator Case() const noexcept { return value_; }

    static constexpr std::array<Case, 11> allCases() {
        return {parakeetEou160ms,     parakeetEou320ms,     parakeetEou1280ms,        nemotron2240ms,
                nemotron1120ms,       nemotron560ms,        parakeetUnified2080ms,    parakeetUnified1120ms,
                parakeetUnified320ms, parakeetUnified640ms, parakeetUnifiedOffline15s};
    }
    // Exactly one of the eleven raw values, compared whole and with case.
    static std::optional<StreamingModelVariant> fromRawValue(std::string_view rawValue);
    static std::optional<EngineFamily> engineFamilyFromRawValue(std::string_view rawValue);
    static std::string rawValue(EngineFamily family);

    std::string rawValue() const;
    std::string displayName() const;
    Repo repo() const;
    EngineFamily engineFamily() const;
    // Present for the end-of-utterance variants only.
    std::optional<StreamingChunkSize> eouChunkSize() const;
    // Present for the Nemotron variants only.
    std::optional<NemotronChunkSize> nemotronChunkSize() const;
    // Present for the four streaming unified variants only.
    std::optional<UnifiedConfig> unifiedConfig() const;

    // A new, unloaded engine. The given configuration object itself reaches the engine; without one each
    // engine gets a new configuration with the platform's defaults.
    std::shared_ptr<StreamingAsrManager>
    createManager(std::shared_ptr<const platform::ml::MLModelConfiguration> configuration = nullptr) const;

private:
    Case value_;
};

} // namespace sonvale
