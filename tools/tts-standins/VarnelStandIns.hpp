#pragma once

#include <cstdint>
#include <filesystem>

// The Varnel models of one variant as the model hub serves them ("VarnelText.mlmodelc",
// "VarnelAcoustic.mlmodelc" and "vocab.json" in the variant's folder), with the feature names, element
// types and flexible sizes the engine feeds.
//
// The stand-in models are chosen so that what they say can be checked:
// - the text model looks every id's duration up in a table: 1.5, 2.5 or 3.5 frames by id modulo 3, so
//   the rounding to whole frames shows (2, 2 and 4 frames at speed 1); its prosody channel 0 holds
//   `level` for every token, the other channels and the text features hold 0;
// - the acoustic model plays the noise times prosody channel 0 of each sample's frame, so a chunk of T
//   frames gives 600·T samples whose spread is `level`.
namespace sonvale::ttsstandins {

struct VarnelDesign {
    // Ids the duration table covers; the vocabulary written uses ids below it.
    static constexpr std::int64_t tableSize = 256;
    static constexpr float level = 0.5F;
    static float duration(std::int64_t id);
};

// Writes the stand-in models and a vocabulary of the symbols "həlowrd" with blank and punctuation into
// `variantFolder`.
void writeVarnelVariant(const std::filesystem::path &variantFolder);

} // namespace sonvale::ttsstandins
