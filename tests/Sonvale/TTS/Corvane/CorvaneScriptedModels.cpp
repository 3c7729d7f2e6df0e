/*
 * Builds the scripted encoder and synthesizers and hands them to a real model store. A store calls
 * the loader with a model folder, the loader picks the double by folder name, and running that
 * double computes its outputs from the current `duration`, `mean`, `encoderOutputs` and `audio`
 * scripts. A test may therefore replace a script after the store has loaded.
 */
#include "CorvaneScriptedModels.hpp"

#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/TTS/Corvane/CorvaneConstants.hpp"

#include <cmath>

namespace sonvale::testing {

namespace fs = std::filesystem;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// The script keeps a pointer to this object, so the object must stay where it was built.
// `this->channels` is the member, not the parameter.
CorvaneScriptedModels::CorvaneScriptedModels(int channels) : channels(channels) {
    constexpr int tokens = CorvaneConstants::encoderTokens;
    encoder =
        std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{}, [this](const Arrays &inputs, std::size_t) {
            const auto ids = inputs.at("tokens").toFloats();
            std::vector<float> means(static_cast<std::size_t>(this->channels) * tokens);
            std::vector<float> logw(tokens);
            for (int i = 0; i < tokens; ++i) {
                const auto id = static_cast<std::int32_t>(ids[i]);
                // A duration of 0 gives minus infinity here, which exp turns back into 0. Padding
                // slots pass through the scripts too.
                logw[i] = std::log(duration(id));
                // Values lie channel by channel: channel 2 of symbol 3 is at 2 × 512 + 3 = 1027.
                for (int c = 0; c < this->channels; ++c)
                    means[static_cast<std::size_t>(c) * tokens + i] = mean(id, c);
            }
            Arrays outputs{{"m_p", arrayOf({1, this->channels, tokens}, means)},
                           {"logs_p", MLMultiArray({1, this->channels, tokens}, MLMultiArrayDataType::float32)},
                           {"logw", arrayOf({1, 1, tokens}, logw)}};
            return encoderOutputs ? encoderOutputs(outputs) : outputs;
        });
}

// Asking for a bucket adds it to `synthesizers`, so a test that checks whether the engine used one
// must look in the map before calling this.
std::shared_ptr<ScriptedModel> CorvaneScriptedModels::synthesizer(int bucket) {
    auto &model = synthesizers[bucket];
    if (!model)
        model = std::make_shared<ScriptedModel>(
            platform::ml::MLModelDescription{}, [this, bucket](const Arrays &inputs, std::size_t) {
                const auto latent = inputs.at("z_p").toFloats();
                if (audio)
                    return Arrays{{"audio", audio(latent, bucket)}};
                std::vector<float> samples(static_cast<std::size_t>(bucket) * CorvaneConstants::hopLength);
                // The first `bucket` latent values are channel 0, so with 256 samples a frame,
                // sample 600 takes the value of frame 2.
                for (std::size_t k = 0; k < samples.size(); ++k)
                    samples[k] = latent[k / CorvaneConstants::hopLength];
                return Arrays{{"audio", arrayOf({1, 1, static_cast<std::int64_t>(samples.size())}, samples)}};
            });
    return model;
}

CorvaneModelStore::ModelLoader CorvaneScriptedModels::loader() {
    return
        [this](const fs::path &folder, const platform::ml::MLModelConfiguration &) -> CorvaneModelStore::ModelPointer {
            const std::string name = folder.filename().string();
            // Noted before the name is matched, so an unknown name is recorded as well.
            opened.push_back(name);
            if (name == ModelNames::Corvane::encoderFile)
                return encoder;
            for (const int bucket : CorvaneConstants::frameBuckets)
                if (name == ModelNames::Corvane::synthesizerFile(bucket))
                    return synthesizer(bucket);
            return nullptr;
        };
}

// Empty folders are enough, because the scripted loader reads only their names.
void CorvaneScriptedModels::writeRepository(const fs::path &repoDir) const {
    for (const auto &name : ModelNames::Corvane::requiredModels())
        fs::create_directories(repoDir / name);
}

// The files must exist before loadIfNeeded, or the store would try to download them.
std::shared_ptr<CorvaneModelStore> CorvaneScriptedModels::loadedStore(const fs::path &root, CorvaneVariant variant) {
    writeRepository(root / variant.repo().folderName());
    auto store = std::make_shared<CorvaneModelStore>(variant, root, platform::ml::MLComputeUnits::cpuOnly, loader());
    store->loadIfNeeded();
    return store;
}

} // namespace sonvale::testing
