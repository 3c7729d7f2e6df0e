#pragma once

#include "Sonvale/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"
#include "support/ScriptedModel.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sonvale::testing {

// The four Supertonic-3 stages as scripted doubles, and an engine folder whose files a store finds in
// place (empty model folders, "tts.json" with the defaults and an indexer mapping scalar v to id v for
// v < 200), with a loader that hands out the doubles by file name (one estimator double for every
// bucket) and records what it opened with which compute units.
//
// - duration predictor: `duration(call)` seconds, as a [1] array;
// - text encoder: text_emb [1, 4, 128] of zeros;
// - vector estimator: denoised_latent = noisy_latent + 1 in every frame;
// - vocoder: `samplesPerFrame` samples per latent frame, counting up from 0.
struct Supertonic3ScriptedModels {
    explicit Supertonic3ScriptedModels(const std::filesystem::path &root);

    // Writes <root>/supertonic-3 with every file the variant needs.
    void writeEngineFolder(const std::optional<std::string> &variant) const;
    Supertonic3ModelStore::ModelLoader loader();
    std::shared_ptr<Supertonic3ModelStore> loadedStore(Supertonic3VectorEstimator option,
                                                       platform::ml::MLComputeUnits units);

    std::filesystem::path engineFolder() const { return root / "supertonic-3"; }

    std::function<float(std::size_t call)> duration = [](std::size_t) { return 1.05F; };
    std::int64_t samplesPerFrame = 3072;
    // A model file name (as in "Vocoder.mlmodelc") whose loading fails.
    std::string failingFile;

    std::shared_ptr<ScriptedModel> durationPredictor, textEncoder, vectorEstimator, vocoder;
    struct Opened {
        std::string name;
        platform::ml::MLComputeUnits units;
    };
    std::vector<Opened> opened;
    std::filesystem::path root;
};

// A style of the right sizes: style_ttl holding `ttl`, style_dp holding `dp`.
Supertonic3VoiceStyle supertonic3Style(float ttl = 0.25F, float dp = 0.5F);

} // namespace sonvale::testing
