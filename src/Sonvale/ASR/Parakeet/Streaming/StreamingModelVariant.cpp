/*
 * Turns a streaming variant into its names, engine family, model repository and window settings,
 * and builds the engine that runs it. The variant's numeric value drives everything: it indexes
 * the name table and is compared against range limits, so the order of the enumerators matters.
 * Each family's settings accessor returns nothing for variants of another family. Repository
 * lookup and engine creation use this by trying the accessors in turn and treating what is left as
 * the unified family.
 */
#include "Sonvale/ASR/Parakeet/Streaming/StreamingModelVariant.hpp"

#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/StreamingEouAsrManager.hpp"
#include "Sonvale/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace sonvale {
namespace {

struct VariantInfo {
    const char *rawValue;
    const char *displayName;
};

// Indexed directly by the variant's value, so the rows must follow the order of the enumerators. A
// row inserted elsewhere would silently give other variants the wrong names, and a missing one
// would let the last variant read past the end.
constexpr VariantInfo kVariants[] = {
    {"parakeet-eou-160ms", "Parakeet EOU 120M (160ms)"},
    {"parakeet-eou-320ms", "Parakeet EOU 120M (320ms)"},
    {"parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)"},
    {"nemotron-2240ms", "Nemotron 0.6B (2240ms)"},
    {"nemotron-1120ms", "Nemotron 0.6B (1120ms)"},
    {"nemotron-560ms", "Nemotron 0.6B (560ms)"},
    {"parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)"},
    {"parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)"},
    {"parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)"},
    {"parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)"},
    {"parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)"},
};

// Only the chunk and the look-ahead to its right differ between variants. A frame is 1,280 samples
// at 16 kHz, or 80 ms, and the duration in a variant's name is chunk plus look-ahead: 7 + 7 frames
// make 1,120 ms.
UnifiedConfig unifiedWindow(std::int64_t chunkFrames, std::int64_t rightFrames) {
    return UnifiedConfig{.leftFrames = 70,
                         .chunkFrames = chunkFrames,
                         .rightFrames = rightFrames,
                         .sampleRate = 16000,
                         .frameSamples = 1280,
                         .melFeatures = 128,
                         .decoderLayers = 2,
                         .decoderHidden = 640,
                         .blankIdx = 1024,
                         .maxSymbolsPerFrame = 10};
}

} // namespace

// The match is exact, including case; an unknown or empty name gives nullopt.
std::optional<StreamingModelVariant> StreamingModelVariant::fromRawValue(std::string_view rawValue) {
    for (const Case variant : allCases())
        if (rawValue == kVariants[variant].rawValue)
            return StreamingModelVariant(variant);
    return std::nullopt;
}

std::optional<StreamingModelVariant::EngineFamily>
StreamingModelVariant::engineFamilyFromRawValue(std::string_view rawValue) {
    // Compares with the strings of `rawValue(family)`, so the two directions cannot drift apart. A
    // new family must be added to this list to be found.
    for (const EngineFamily family : {EngineFamily::parakeetEou, EngineFamily::nemotron, EngineFamily::parakeetUnified})
        if (rawValue == StreamingModelVariant::rawValue(family))
            return family;
    return std::nullopt;
}

std::string StreamingModelVariant::rawValue(EngineFamily family) {
    switch (family) {
    case EngineFamily::parakeetEou:
        return "parakeet-eou";
    case EngineFamily::nemotron:
        return "nemotron";
    case EngineFamily::parakeetUnified:
        // Leaves the switch for the final return, so that every path returns a string.
        break;
    }
    return "parakeet-unified";
}

std::string StreamingModelVariant::rawValue() const {
    return kVariants[value_].rawValue;
}

std::string StreamingModelVariant::displayName() const {
    return kVariants[value_].displayName;
}

Repo StreamingModelVariant::repo() const {
    if (const auto chunk = eouChunkSize())
        return chunk->repo();
    if (const auto chunk = nemotronChunkSize())
        return chunk->repo();
    return Repo::parakeetUnified;
}

StreamingModelVariant::EngineFamily StreamingModelVariant::engineFamily() const {
    // Relies on the enumerators being grouped by family: end-of-utterance variants first, then
    // Nemotron, then unified. A new variant must be placed inside its family's range, or it is
    // reported as belonging to another.
    if (value_ <= parakeetEou1280ms)
        return EngineFamily::parakeetEou;
    if (value_ <= nemotron560ms)
        return EngineFamily::nemotron;
    return EngineFamily::parakeetUnified;
}

std::optional<StreamingChunkSize> StreamingModelVariant::eouChunkSize() const {
    switch (value_) {
    case parakeetEou160ms:
        return StreamingChunkSize::ms160;
    case parakeetEou320ms:
        return StreamingChunkSize::ms320;
    case parakeetEou1280ms:
        return StreamingChunkSize::ms1280;
    default:
        return std::nullopt;
    }
}

std::optional<NemotronChunkSize> StreamingModelVariant::nemotronChunkSize() const {
    switch (value_) {
    case nemotron2240ms:
        return NemotronChunkSize::ms2240;
    case nemotron1120ms:
        return NemotronChunkSize::ms1120;
    case nemotron560ms:
        return NemotronChunkSize::ms560;
    default:
        return std::nullopt;
    }
}

std::optional<UnifiedConfig> StreamingModelVariant::unifiedConfig() const {
    switch (value_) {
    case parakeetUnified2080ms:
        return unifiedWindow(13, 13);
    case parakeetUnified1120ms:
        return unifiedWindow(7, 7);
    case parakeetUnified320ms:
        return unifiedWindow(2, 2);
    case parakeetUnified640ms:
        // The same 7-frame chunk as the 1,120 ms variant but with one frame of look-ahead: 8 * 80
        // = 640 ms.
        return unifiedWindow(7, 1);
    // The offline batch variant also ends up here, which is how `createManager()` tells it from
    // the streaming unified ones.
    default:
        return std::nullopt;
    }
}

std::shared_ptr<StreamingAsrManager>
StreamingModelVariant::createManager(std::shared_ptr<const platform::ml::MLModelConfiguration> configuration) const {
    // A null configuration is replaced by a default one first, so each engine below is given a
    // real object.
    if (!configuration)
        configuration = std::make_shared<const platform::ml::MLModelConfiguration>();
    if (const auto chunk = eouChunkSize())
        return StreamingEouAsrManager::createSharing(configuration, *chunk, 1280, false);
    if (const auto chunk = nemotronChunkSize())
        return StreamingNemotronAsrManager::createSharing(configuration, *chunk);
    if (const auto config = unifiedConfig())
        return StreamingUnifiedAsrManager::createSharing(configuration, *config, UnifiedEncoderPrecision::int8);
    // Reached by the offline variant, which has no window of its own in `unifiedConfig()` and is
    // given the 13 + 13 frame one.
    return UnifiedAsrManager::createSharing(configuration, unifiedWindow(13, 13), UnifiedEncoderPrecision::int8);
}

} // namespace sonvale
