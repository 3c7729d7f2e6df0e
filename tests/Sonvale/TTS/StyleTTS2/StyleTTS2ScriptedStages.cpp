/*
 * Builds each pipeline stage as a scripted model that derives its outputs from the shapes or
 * values of its inputs, so a value found further down the pipeline can be traced to its channel,
 * token or frame. The constructor fills the stage map, the loader picks from it by file name, and
 * loadedStore joins both with the folders on disk. Several scripts and the loader capture this
 * object by pointer, so it must stay alive and in place while they are in use; a copy's scripts
 * would still read the original's settings. Those settings are read on each call and may be
 * changed after construction.
 */
#include "StyleTTS2ScriptedStages.hpp"

#include "Sonvale/ModelNames.hpp"
#include "Sonvale/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.hpp"
#include "StyleTTS2HubFixture.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <cmath>
#include <numeric>

namespace sonvale::testing {

namespace fs = std::filesystem;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Arrays = ScriptedModel::Arrays;

namespace {

// valueAt receives the flat index with the last axis running fastest: for shape {1, 2, 10} it is
// called with 0 to 19, and 10 is the first element of the second channel. The product starts from
// a 64-bit one because accumulate keeps the type of its initial value.
MLMultiArray floatArray(std::vector<std::int64_t> shape, const std::function<float(std::int64_t)> &valueAt) {
    const auto count = std::accumulate(shape.begin(), shape.end(), std::int64_t{1}, std::multiplies<>());
    std::vector<float> values(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i)
        values[static_cast<std::size_t>(i)] = valueAt(i);
    return StyleTTS2MultiArray::makeFloat32(values, shape);
}

// Every feature is declared with shape {1}, whatever its real size, because the scripts size their
// outputs anew on each call.
std::shared_ptr<ScriptedModel> scripted(const std::vector<std::string> &inputs, const std::vector<std::string> &outputs,
                                        ScriptedModel::Script script) {
    std::vector<ScriptedModel::Feature> in, out;
    for (const auto &name : inputs)
        in.push_back({name, {1}});
    for (const auto &name : outputs)
        out.push_back({name, {1}});
    return std::make_shared<ScriptedModel>(ScriptedModel::describe(in, out), std::move(script));
}

} // namespace

StyleTTS2ScriptedStages::StyleTTS2ScriptedStages(const fs::path &folder) : root(folder) {
    stages["text_encoder"] =
        scripted({"tokens", "input_lengths", "text_mask"}, {"text_features"}, [](const Arrays &in, std::size_t) {
            const auto ids = in.at("tokens").toFloats();
            const auto n = static_cast<std::int64_t>(ids.size());
            // With 10 tokens, flat index 12 is channel 1 of token 2 and gets 100 + ids[2].
            return Arrays{{"text_features", floatArray({1, 2, n}, [&](std::int64_t i) {
                               return 100.0F * static_cast<float>(i / n) + ids[i % n];
                           })}};
        });
    stages["bert"] =
        scripted({"tokens", "attention_mask"}, {"d_en", "bert_dur"}, [this](const Arrays &in, std::size_t) {
            const std::int64_t t = in.at("tokens").shape()[1];
            const auto shape = dEnShape(t);
            // Channel and token are split by the last axis, whatever shape a test has put into
            // dEnShape. For [1, 2, 57], index 58 gives 1000 + 1.
            const std::int64_t last = shape.back();
            return Arrays{{"bert_dur", floatArray({1, t, 3}, [](std::int64_t i) { return static_cast<float>(i / 3); })},
                          {"d_en", floatArray(shape, [&](std::int64_t i) {
                               return 1000.0F * static_cast<float>(i / last) + static_cast<float>(i % last);
                           })}};
        });
    stages["ref_encoder"] = scripted({"mel"}, {"ref_s"}, [](const Arrays &in, std::size_t) {
        const auto mel = in.at("mel").toFloats();
        // The mel must not be empty, or this divides zero by zero.
        const float mean = std::accumulate(mel.begin(), mel.end(), 0.0F) / static_cast<float>(mel.size());
        return Arrays{{"ref_s", floatArray({1, 256}, [&](std::int64_t) { return mean; })}};
    });
    stages["fused_diffusion_sampler"] =
        scripted({"noise_init", "noise_steps", "embedding", "features"}, {"s_pred"}, [](const Arrays &in, std::size_t) {
            const float first = in.at("noise_init").toFloats().front();
            return Arrays{{"s_pred", floatArray({1, 256}, [&](std::int64_t) { return first; })}};
        });
    stages["duration_predictor"] =
        scripted({"d_en", "s", "text_mask"}, {"logits", "d"}, [this](const Arrays &in, std::size_t) {
            const std::int64_t n = in.at("d_en").shape()[2];
            const int frames = framesPerToken;
            // With framesPerToken at 2, the four logits of a token are 40, 40, -40, -40, which a
            // sigmoid turns into almost exactly 1, 1, 0, 0. Four logits also cap a token at 4
            // frames. In d, flat index 7 is token 3, channel 1, and holds 31.
            return Arrays{
                {"d", floatArray({1, n, 2}, [](std::int64_t i) { return 10.0F * static_cast<float>(i / 2) + i % 2; })},
                {"logits", floatArray({1, n, 4}, [&](std::int64_t i) { return i % 4 < frames ? 40.0F : -40.0F; })}};
        });
    stages["fused_f0n_har_source"] =
        scripted({"en", "s"}, {"har_source", "N_pred", "F0_pred"}, [](const Arrays &in, std::size_t) {
            // Sizes follow from the frame count: 20 frames give 40 values each of F0_pred and
            // N_pred and 6000 of har_source.
            const std::int64_t f = in.at("en").shape()[2];
            return Arrays{{"F0_pred", floatArray({1, 2 * f}, [](std::int64_t) { return 1.0F; })},
                          {"N_pred", floatArray({1, 2 * f}, [](std::int64_t) { return 2.0F; })},
                          {"har_source", floatArray({1, 1, 300 * f}, [](std::int64_t) { return 3.0F; })}};
        });
    stages["decoder_pre"] = scripted({"asr", "f0_pred", "n_pred", "ref"}, {"x_pre"}, [](const Arrays &in, std::size_t) {
        const std::int64_t f = in.at("asr").shape()[2];
        return Arrays{{"x_pre", floatArray({1, 512, 2 * f}, [](std::int64_t) { return 0.0F; })}};
    });
    stages["decoder_upsample"] =
        scripted({"x_pre", "ref", "har_source"}, {"waveform"}, [this](const Arrays &in, std::size_t) {
            // x_pre has two columns per frame, so 40 columns mean 20 frames and, by default, 6000
            // samples. Each sample equals its index, which shows where audio was cut.
            const std::int64_t f = in.at("x_pre").shape()[2] / 2;
            return Arrays{
                {"waveform", floatArray({1, waveformLength(f)}, [](std::int64_t i) { return static_cast<float>(i); })}};
        });
}

void StyleTTS2ScriptedStages::writeStageFolders() const {
    for (const auto &name : ModelNames::StyleTTS2::allModels())
        fs::create_directories(root / "styletts2" / name);
}

StyleTTS2ModelStore::ModelLoader StyleTTS2ScriptedStages::loader() {
    return [this](const fs::path &folder,
                  const platform::ml::MLModelConfiguration &) -> StyleTTS2ModelStore::ModelPointer {
        const std::string file = folder.filename().string();
        // Recorded before the lookup, so a name that matches no stage is listed too.
        opened.push_back(file);
        // A stage matches when the file name starts with its key: bert_fp16_t64.mlmodelc and
        // bert_fp16_t128.mlmodelc both give the "bert" double. This works because no key is a
        // prefix of another; a new key has to keep that so.
        for (const auto &[stage, model] : stages)
            if (file.rfind(stage, 0) == 0)
                return model;
        return nullptr;
    };
}

std::shared_ptr<StyleTTS2ModelStore> StyleTTS2ScriptedStages::loadedStore() {
    // The folders must exist before loading, as the store checks for them. Each call makes a new
    // store over the same doubles, so their recorded calls add up across stores.
    writeStageFolders();
    auto store = std::make_shared<StyleTTS2ModelStore>(root, platform::ml::MLComputeUnits::cpuOnly, loader());
    store->loadIfNeeded();
    return store;
}

} // namespace sonvale::testing
