#include "Supertonic3ScriptedModels.hpp"

#include "Sonvale/ModelNames.hpp"
#include "Sonvale/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3Config.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "support/FileContents.hpp"

namespace sonvale::testing {

namespace fs = std::filesystem;
using Arrays = ScriptedModel::Arrays;

namespace {

// Inputs and output are all declared with the shape {1}; the description serves to carry the
// names. The scripts return their own shapes, such as 1 x 4 x 128 for text_emb.
std::shared_ptr<ScriptedModel> supertonic3Double(const std::vector<std::string> &inputs, const std::string &output,
                                                 ScriptedModel::Script script) {
    std::vector<ScriptedModel::Feature> in;
    for (const auto &name : inputs)
        in.push_back({name, {1}});
    return std::make_shared<ScriptedModel>(ScriptedModel::describe(in, {{output, {1}}}), std::move(script));
}

// A sample's value is its index within its chunk, so a test can tell where a chunk begins and
// ends. Floats hold whole numbers exactly up to 2^24, far above the 44100 samples used per second.
std::vector<float> countingUp(std::size_t count) {
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = static_cast<float>(i);
    return values;
}

} // namespace

Supertonic3ScriptedModels::Supertonic3ScriptedModels(const fs::path &folder) : root(folder) {
    durationPredictor =
        supertonic3Double({"text_ids", "text_mask", "style_dp"}, "duration", [this](const Arrays &, std::size_t call) {
            // duration is called when the model runs and is given the call number, so the length
            // can differ from chunk to chunk.
            const float seconds = duration(call);
            return Arrays{{"duration", arrayOf({1}, {seconds})}};
        });
    textEncoder =
        supertonic3Double({"text_ids", "text_mask", "style_ttl"}, "text_emb", [](const Arrays &, std::size_t) {
            return Arrays{{"text_emb", arrayOf({1, 4, 128}, std::vector<float>(4 * 128, 0.0F))}};
        });
    vectorEstimator = supertonic3Double(
        {"noisy_latent", "text_emb", "style_ttl", "latent_mask", "text_mask", "current_step", "total_step"},
        "denoised_latent", [](const Arrays &in, std::size_t) {
            // Adds 1 to each value and keeps the shape. When each step's output is fed into the
            // next, 8 steps raise the starting latent by 8, which makes the number of steps
            // visible.
            auto values = in.at("noisy_latent").toFloats();
            for (float &value : values)
                value += 1.0F;
            return Arrays{{"denoised_latent", arrayOf(in.at("noisy_latent").shape(), values)}};
        });
    vocoder = supertonic3Double({"latent"}, "wav", [this](const Arrays &in, std::size_t) {
        // The last dimension of the latent is the frame count, so the audio length follows from
        // the latent the pipeline built and not from a fixed number.
        const auto frames = in.at("latent").shape().back();
        const auto count = static_cast<std::size_t>(frames * samplesPerFrame);
        return Arrays{{"wav", arrayOf({1, static_cast<std::int64_t>(count)}, countingUp(count))}};
    });
}

void Supertonic3ScriptedModels::writeEngineFolder(const std::optional<std::string> &variant) const {
    const auto required =
        ModelNames::Supertonic3::requiredFiles(variant ? std::optional<std::string_view>(*variant) : std::nullopt);
    // The model folders are left empty: they have to exist for the store to find them, but the
    // scripted loader looks at their names alone.
    for (const auto &name : required)
        if (name.ends_with(".mlmodelc"))
            fs::create_directories(engineFolder() / name);
    writeFile(engineFolder() / "tts.json", Supertonic3Config::defaults().encode());
    // Builds the table [0,1,...,199], in which each entry equals its own index. The character "a",
    // code point 97, therefore maps to 97.
    std::string indexer = "[";
    for (int v = 0; v < 200; ++v)
        indexer += (v ? "," : "") + std::to_string(v);
    writeFile(engineFolder() / "unicode_indexer.json", indexer + "]");
}

Supertonic3ModelStore::ModelLoader Supertonic3ScriptedModels::loader() {
    return [this](const fs::path &folder,
                  const platform::ml::MLModelConfiguration &configuration) -> Supertonic3ModelStore::ModelPointer {
        const std::string name = fs::relative(folder, engineFolder()).generic_string();
        // Recorded before the failure check, so an opening that throws still appears in the list.
        opened.push_back({name, configuration.computeUnits});
        const std::string file = folder.filename().string();
        // Compares the last path part, so failingFile is given without the variants folder. The
        // exception stands for a model that the runtime cannot read.
        if (file == failingFile)
            throw std::runtime_error("unreadable weights");
        if (file == "DurationPredictor.mlmodelc")
            return durationPredictor;
        if (file == "TextEncoder.mlmodelc")
            return textEncoder;
        if (file == "Vocoder.mlmodelc")
            return vocoder;
        // Any other name counts as a vector estimator. All variants and buckets share this one
        // double, so its calls add up across them.
        return vectorEstimator;
    };
}

std::shared_ptr<Supertonic3ModelStore> Supertonic3ScriptedModels::loadedStore(Supertonic3VectorEstimator option,
                                                                              platform::ml::MLComputeUnits units) {
    // The files must exist before loadIfNeeded() looks for them.
    writeEngineFolder(option.downloadVariant());
    auto store = std::make_shared<Supertonic3ModelStore>(root, units, option, loader());
    store->loadIfNeeded();
    return store;
}

Supertonic3VoiceStyle supertonic3Style(float ttl, float dp) {
    // The flat vectors must hold as many values as their shapes say: 50 * 256 = 12800 and 8 * 16 =
    // 128.
    return {"M1", std::vector<float>(50 * 256, ttl), {1, 50, 256}, std::vector<float>(8 * 16, dp), {1, 8, 16}};
}

} // namespace sonvale::testing
