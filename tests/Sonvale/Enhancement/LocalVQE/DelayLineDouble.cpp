/*
 * Builds a scripted model that returns its microphone input 256 samples late, and sample ramps to
 * feed it. The caller must pass each out_hist back as the next in_hist, or the joined output loses
 * its continuity. The ref input is declared but not read, so the output can't show whether it
 * arrived.
 */
#include "DelayLineDouble.hpp"

namespace sonvale::testing {

std::shared_ptr<ScriptedModel> delayLineDouble(std::int64_t samples, std::function<void(std::size_t call)> beforeCall) {
    platform::ml::MLModelDescription description;
    for (const auto &[name, shape] : {std::pair<std::string, std::vector<std::int64_t>>{"mic", {1, samples}},
                                      {"ref", {1, samples}},
                                      {"in_hist", {1, 256}}})
        description.inputDescriptionsByName[name] = ScriptedModel::arrayFeature(name, shape);
    description.outputDescriptionsByName["enhanced"] = ScriptedModel::arrayFeature("enhanced", {1, samples});
    description.outputDescriptionsByName["out_hist"] = ScriptedModel::arrayFeature("out_hist", {1, 256});
    return std::make_shared<ScriptedModel>(
        [samples, beforeCall](const ScriptedModel::Values &inputs, std::size_t call) {
            if (beforeCall)
                beforeCall(call);
            const auto &mic = inputs.at("mic");
            std::vector<float> enhanced = inputs.at("in_hist");
            // Needs `samples` of at least 256: at 256 nothing is inserted, at 4096 the first 3840
            // microphone samples follow the history.
            enhanced.insert(enhanced.end(), mic.begin(), mic.end() - 256);
            ScriptedModel::Features features;
            features["enhanced"] = arrayOf({1, samples}, enhanced);
            features["out_hist"] = arrayOf({1, 256}, std::vector<float>(mic.end() - 256, mic.end()));
            return features;
        },
        description);
}

std::vector<float> rampSamples(std::size_t count, std::size_t first) {
    std::vector<float> samples(count);
    // Index 0 gives -1, 256 gives 0, 511 gives 255/256, and 512 starts over at -1.
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<float>(static_cast<int>((first + i) % 512) - 256) / 256.0f;
    return samples;
}

} // namespace sonvale::testing
