#pragma once

#include "Sonvale/Repo.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace sonvale {

// The Parakeet transducer model versions, each a set of compiled models and a vocabulary in one hub
// repository.
enum class AsrModelVersion { v2, v3, redux, ultra, plorra2, tdtCtc110m, tdtJa };

inline constexpr std::array<AsrModelVersion, 7> allAsrModelVersions{
    AsrModelVersion::v2,      AsrModelVersion::v3,         AsrModelVersion::redux, AsrModelVersion::ultra,
    AsrModelVersion::plorra2, AsrModelVersion::tdtCtc110m, AsrModelVersion::tdtJa};

// The constants a version fixes for its decoder and its loader.
struct AsrModelVersionConstants {
    Repo repo;
    // The blank token's id; a complete vocabulary holds the ids below it.
    int blankId;
    // Width of one encoder frame.
    int encoderHiddenSize;
    // LSTM layers of the decoder state.
    int decoderLayers;
    // The preprocessor holds the encoder and yields encoder frames itself.
    bool hasFusedEncoder;
    // Uses the "JointDecisionv3.mlmodelc" joint.
    bool isV3Family;
    // Named in the refusal when the host's operating system is too old for the version's compressed
    // encoder; none for a version that runs everywhere.
    std::optional<std::string_view> operatingSystemGatedName;
};

const AsrModelVersionConstants &constants(AsrModelVersion version) noexcept;

inline Repo repository(AsrModelVersion version) noexcept {
    return constants(version).repo;
}
inline int blankId(AsrModelVersion version) noexcept {
    return constants(version).blankId;
}
inline int encoderHiddenSize(AsrModelVersion version) noexcept {
    return constants(version).encoderHiddenSize;
}
inline int decoderLayers(AsrModelVersion version) noexcept {
    return constants(version).decoderLayers;
}
inline bool hasFusedEncoder(AsrModelVersion version) noexcept {
    return constants(version).hasFusedEncoder;
}
inline bool isV3Family(AsrModelVersion version) noexcept {
    return constants(version).isV3Family;
}

// The case's name: "v2", "v3", "redux", "ultra", "plorra2", "tdtCtc110m", "tdtJa".
std::string_view caseName(AsrModelVersion version) noexcept;

} // namespace sonvale
