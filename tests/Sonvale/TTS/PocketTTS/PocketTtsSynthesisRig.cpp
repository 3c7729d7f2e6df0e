/*
 * Sets up a model pack on disk and answers every model load with a scripted model, so that
 * synthesis runs without real weights. The constructor writes the folders and files, and a store
 * built here gets a loader that picks the script from the bundle's folder name. The scripts count
 * their calls and read the rig's settings while they run, so the rig has to outlive each store and
 * model made from it. Counters are atomic and the list of positions has a mutex, which lets
 * scripts run on several threads.
 */
#include "PocketTtsSynthesisRig.hpp"

#include "Sonvale/ModelNames.hpp"
#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTTSError.hpp"
#include "support/FileContents.hpp"
#include "support/PocketTtsFixtures.hpp"

namespace sonvale::testing {

namespace {

namespace fs = std::filesystem;
using platform::ml::MLMultiArray;
// The scripted outputs and the voice file both rely on this count, so they have to change
// together.
constexpr int kLayers = 6;
const std::vector<std::int64_t> kCache{2, 1, 512, 16, 64};

// Declares the names that the scripts in model() fill in: layer i returns its cache as
// new_cache_(2i + 1) and its counter as var_i, so layer 2 uses new_cache_5 and var_2. Both places
// must keep to the same scheme.
std::vector<ScriptedModel::Feature> layerOutputs(bool flow) {
    std::vector<ScriptedModel::Feature> outputs;
    for (int i = 0; i < kLayers; ++i) {
        outputs.push_back({"new_cache_" + std::to_string(2 * i + 1), kCache});
        outputs.push_back({"var_" + std::to_string(i), {1}});
    }
    if (flow) {
        outputs.push_back({"hidden", {1, 1, 1024}});
        outputs.push_back({"logit", {1, 1, 1}});
    }
    return outputs;
}

// One piece for SentencePiece's word-boundary mark and one for each printable ASCII character, all
// with the same score. With no longer pieces to choose, ASCII text is split into single
// characters, which makes token counts easy to predict.
std::string tokenizerModel() {
    SentencePieceModelFile file;
    file.piece("\u2581", -1.0f);
    for (char c = '!'; c <= '~'; ++c)
        file.piece(std::string(1, c), -1.0f);
    return file.bytes();
}

} // namespace

PocketTtsSynthesisRig::PocketTtsSynthesisRig() {
    // Empty folders are enough, because the loader looks only at a folder's name and opens nothing
    // inside it.
    for (const auto &bundle :
         ModelNames::PocketTTS::requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu))
        fs::create_directories(languageRoot() / bundle);
    writeConstantsFolder(languageRoot(), tokenizerModel(), 100, true);
    // Every layer gets the same offset of 4.
    writeFile(languageRoot() / "constants_bin" / "alba.safetensors",
              voiceSafetensors(4, std::vector<std::int64_t>(kLayers, 4)));
    // The encoder goes in the repository folder itself, not under the language.
    fs::create_directories(PocketTtsResourceDownloader::repositoryFolder(home.path()) / "mimi_encoderv2.mlmodelc");
}

fs::path PocketTtsSynthesisRig::languageRoot() const {
    return PocketTtsResourceDownloader::repositoryFolder(home.path()) / repoSubdirectory(PocketTtsLanguage::english);
}

PocketTtsModelStore::ModelLoader PocketTtsSynthesisRig::loader() {
    // Counts every load, so a test can tell a reused model from one loaded again. The
    // configuration is ignored.
    return [this](const fs::path &folder, const platform::ml::MLModelConfiguration &) {
        ++loads;
        return model(folder.filename().string());
    };
}

PocketTtsModelStore PocketTtsSynthesisRig::store() {
    return PocketTtsModelStore(PocketTtsLanguage::english, home.path(), PocketTtsPrecision::fp16,
                               PocketTtsModelPlacement::gpu, PocketTtsComputeUnits::defaults(), loader());
}

std::vector<float> PocketTtsSynthesisRig::condPositionsSeen() {
    // Copies under the lock, since a conditioner call may be appending at the same time.
    std::lock_guard lock(mutex);
    return condPositions;
}

std::shared_ptr<const platform::ml::Model> PocketTtsSynthesisRig::model(const std::string &bundle) {
    using Arrays = ScriptedModel::Arrays;
    std::shared_ptr<ScriptedModel> scripted;
    if (bundle.starts_with("cond_prefill") || bundle.starts_with("flowlm")) {
        const bool flow = bundle.starts_with("flowlm");
        scripted = std::make_shared<ScriptedModel>(
            ScriptedModel::describe({}, layerOutputs(flow)), [this, flow](const Arrays &in, std::size_t) {
                Arrays out;
                // Only the conditioner is given valid_len; a flow LM step has none and moves the
                // counters on by one.
                const float count = in.count("valid_len") ? static_cast<float>(in.at("valid_len").value(0)) : 1.0f;
                if (!flow) {
                    ++condCalls;
                    std::lock_guard lock(mutex);
                    condPositions.push_back(static_cast<float>(in.at("position0").value(0)));
                }
                for (int i = 0; i < kLayers; ++i) {
                    const std::string index = std::to_string(i);
                    out["var_" + index] =
                        arrayOf({1}, {static_cast<float>(in.at("position" + index).value(0)) + count});
                    out["new_cache_" + std::to_string(2 * i + 1)] = in.at("cache" + index);
                }
                if (flow) {
                    // The step is kept per thread, so chunks running on different threads count
                    // apart. It is shared by all flow LMs on a thread, and only a NaN sequence
                    // sets it back to 0.
                    thread_local int step = 0;
                    if (std::isnan(in.at("sequence").value(0)))
                        step = 0;
                    const int current = step++;
                    ++flowSteps;
                    // The hook runs before the outputs are made, so what it changes can already
                    // affect this step's logit.
                    if (onStep)
                        onStep(current);
                    out["hidden"] = arrayOf({1, 1, 1024}, std::vector<float>(1024, 0.0f));
                    out["logit"] = arrayOf({1, 1, 1}, {eosLogit(current)});
                }
                return out;
            });
        scripted->setRecordsValues(false);
        // Like the runtime, the models hold no cache once a prediction is over.
        scripted->setKeepsArrays(false);
        if (flow)
            flowlm = scripted;
    } else if (bundle.starts_with("flow_decoder")) {
        scripted =
            std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{}, [](const Arrays &in, std::size_t) {
                return Arrays{{"latent_final", in.at("latent_init")}};
            });
    } else if (bundle.starts_with("mimi_decoder")) {
        scripted = std::make_shared<ScriptedModel>(
            ScriptedModel::describe({{"latent", {1, 32}}}, {{"audio", {1, 1, 1920}}}),
            [this](const Arrays &in, std::size_t call) {
                ++mimiCalls;
                // Calls are numbered from zero upwards, so the default of -1 matches none of them.
                // The counter above includes the failing call.
                if (static_cast<int>(call) == failMimiAt.load())
                    throw PocketTTSError::processingFailed("mimi failed");
                const float value = static_cast<int>(call) == infiniteMimiAt.load()
                                        ? std::numeric_limits<float>::infinity()
                                        : static_cast<float>(in.at("latent").value(0));
                return Arrays{{"audio", arrayOf({1, 1, 1920}, std::vector<float>(1920, value))}};
            });
    } else {
        // Any other bundle name ends up here. Each of the 130 rows holds the same ramp from 0 to
        // 1023/1024.
        scripted = std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{}, [](const Arrays &, std::size_t) {
            MLMultiArray conditioning({1, 130, 1024}, platform::ml::MLMultiArrayDataType::float32);
            for (std::int64_t k = 0; k < conditioning.count(); ++k)
                conditioning.data<float>()[k] = static_cast<float>(k % 1024) / 1024.0f;
            return Arrays{{"conditioning", conditioning}};
        });
    }
    return scripted;
}

} // namespace sonvale::testing
