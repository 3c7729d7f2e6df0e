#pragma once

#include "Sonvale/TTS/Corvane/Assets/CorvaneModelStore.hpp"
#include "support/ScriptedModel.hpp"
#include "support/TemporaryDirectory.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sonvale::testing {

// The Corvane models as scripted doubles over a folder of empty model files, so a store loads them
// without the network:
// - encoder: m_p of channel c for symbol i is `mean(id, c)`, logs_p 0, logw ln of `duration(id)`;
// - synthesizer of bucket B: every z_p value of channel 0 repeated 256 times, so the audio shows the
//   latent frame by frame (B × 256 samples, trimmed by the engine).
// Either script can be replaced, and outputs can be overridden whole.
struct CorvaneScriptedModels {
    using Arrays = ScriptedModel::Arrays;

    explicit CorvaneScriptedModels(int channels);

    // Loader of a store on `folder` (the repository folder of the variant is created with every file).
    CorvaneModelStore::ModelLoader loader();
    void writeRepository(const std::filesystem::path &repoDir) const;
    std::shared_ptr<CorvaneModelStore> loadedStore(const std::filesystem::path &root, CorvaneVariant variant);

    // The synthesizer of a bucket, made on first use.
    std::shared_ptr<ScriptedModel> synthesizer(int bucket);

    int channels;
    std::function<float(std::int32_t id)> duration = [](std::int32_t) { return 1.5F; };
    std::function<float(std::int32_t id, int channel)> mean = [](std::int32_t id, int channel) {
        return 0.001F * static_cast<float>(id) + 0.0001F * static_cast<float>(channel);
    };
    // Replaces the encoder's outputs when set.
    std::function<Arrays(const Arrays &defaults)> encoderOutputs;
    // Replaces the synthesizer's audio when set (given the z_p values and the bucket).
    std::function<platform::ml::MLMultiArray(const std::vector<float> &latent, int bucket)> audio;

    std::shared_ptr<ScriptedModel> encoder;
    std::map<int, std::shared_ptr<ScriptedModel>> synthesizers;
    std::vector<std::string> opened;
};

} // namespace sonvale::testing
