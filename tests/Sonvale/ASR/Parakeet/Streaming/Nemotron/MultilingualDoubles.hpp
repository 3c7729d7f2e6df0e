#pragma once

#include "NemotronDoubles.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Sonvale/Catalogue/ScopedEnvironment.hpp"
#include "support/ErrorText.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Model folders and doubles of the multilingual streaming recognizer. Blank is 1024 and the encoder is
// five channels wide, so the English transducer doubles' frame scripts drive every decoder form.
namespace sonvale::testing::multilingual {

namespace fs = std::filesystem;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Manager = StreamingNemotronMultilingualAsrManager;
using Names = std::vector<std::string>;

constexpr const char *kMetadata = R"({"chunk_mel_frames": 10, "chunk_ms": 100, "total_mel_frames": 13,
    "vocab_size": 1024, "encoder_dim": 5, "cache_channel_shape": [1, 2, 3, 4], "cache_time_shape": [1, 2, 4, 2],
    "num_prompts": 8, "default_prompt_id": 2, "prompt_dictionary": {"auto": 2, "fr": 3, "de": 4},
    "lang_tag_token_ids": [900, 901, 902]})";
constexpr std::int32_t kFrenchTag = 900;

const std::vector<std::string> kVariables{"SONVALE_ENCODER_CU",
                                          "SONVALE_DECODER_CU",
                                          "SONVALE_JOINT_CU",
                                          "SONVALE_DECODERJOINT_CU",
                                          "SONVALE_JOINT_BATCHED_CU",
                                          "SONVALE_ENABLE_SMART_SPECULATIVE",
                                          "SONVALE_DISABLE_TRIPLE_STAGE",
                                          "SONVALE_DISABLE_TOKEN_PREALLOC"};

// A model folder whose files are empty placeholders; the loader hands out doubles by file stem and
// records the configuration each was loaded with.
struct Folder {
    testing::TemporaryDirectory folder;
    std::map<std::string, std::shared_ptr<ScriptedModel>> models;
    std::map<std::string, MLModelConfiguration> configurations;
    std::vector<std::unique_ptr<ScopedEnvironment>> environment;
    bool failStates = false;
    // Compiles packages in place of the runtime when set.
    std::function<fs::path(const fs::path &)> compile;

    explicit Folder(const Names &files, const char *metadata = kMetadata) {
        for (const auto &name : kVariables)
            environment.push_back(std::make_unique<ScopedEnvironment>(name, std::nullopt));
        if (metadata)
            std::ofstream(folder / "metadata.json") << metadata;
        std::ofstream(folder / "tokenizer.json")
            << R"({"5": "\u2581cinq", "6": "\u2581six", "7": "s", "900": "<fr>", "901": "<de>", "902": "es"})";
        for (const auto &file : files)
            fs::create_directories(folder / file);
        models["encoder"] = encoderDouble({});
        models["decoder"] = testing::nemotron::decoderDouble();
        for (const auto *stem :
             {"joint", "decoder_joint", "decoder_joint_argmax", "decoder_joint_noencproj", "joint_noencproj_batched"})
            models[stem] = silentDouble({});
    }

    static std::shared_ptr<ScriptedModel> silentDouble(platform::ml::MLModelDescription description) {
        return std::make_shared<ScriptedModel>(
            std::move(description), [](const ScriptedModel::Arrays &, std::size_t) { return ScriptedModel::Arrays{}; });
    }

    std::shared_ptr<ScriptedModel> encoderDouble(const std::vector<ScriptedModel::Feature> &states) {
        return std::make_shared<ScriptedModel>(
            ScriptedModel::describe({}, {}, states),
            [](const ScriptedModel::Arrays &, std::size_t, platform::ml::MLState *) { return ScriptedModel::Arrays{}; },
            [this, states] {
                if (failStates)
                    throw std::runtime_error("no memory for the state");
                ScriptedModel::Arrays buffers;
                for (const auto &state : states)
                    buffers.emplace(state.name, MLMultiArray(state.shape, state.type));
                return buffers;
            });
    }

    Manager::ModelAccess access() {
        Manager::ModelAccess access;
        access.load = [this](const fs::path &bundle,
                             const MLModelConfiguration &configuration) -> Manager::ModelPointer {
            const auto stem = bundle.stem().string();
            configurations[stem] = configuration;
            return models.at(stem);
        };
        access.compile = compile;
        return access;
    }

    std::unique_ptr<Manager> loaded() {
        auto manager = std::make_unique<Manager>(std::nullopt, access());
        manager->loadModels(folder.path());
        return manager;
    }
    fs::path path() const { return folder.path(); }
};

// The encoder of the chunk tests. It reads the chunk's number from the cache length it is given (1 after
// a reset) and returns that number + 1, so a chunk encoded ahead is told apart from one encoded in turn.
struct ChunkEncoder {
    std::function<nemotron::ChunkScript(int chunk)> script = [](int) { return nemotron::ChunkScript{}; };
    bool projection = false;
    MLMultiArrayDataType encodedType = MLMultiArrayDataType::float32;
    int dropCachesFrom = 1 << 30; // chunks from this one on return no channel and time caches
    // Runs inside the prediction, on the thread that makes it.
    std::function<void(int chunk)> onRun;
};

inline MLMultiArray retyped(const MLMultiArray &array, MLMultiArrayDataType type) {
    MLMultiArray copy(array.shape(), type);
    const auto values = array.toFloats();
    copy.assignFloats(values);
    return copy;
}

// [1, T, 640] whose frame t starts with the encoder's channels at t.
inline MLMultiArray projectionOf(const MLMultiArray &encoded) {
    const std::int64_t depth = encoded.shape()[1], frames = encoded.shape()[2];
    MLMultiArray projection({1, frames, Manager::kProjectedWidth}, MLMultiArrayDataType::float32);
    for (std::int64_t t = 0; t < frames; ++t)
        for (std::int64_t d = 0; d < depth; ++d) {
            const std::array<std::int64_t, 3> from{0, d, t}, to{0, t, d};
            projection.setValue(to, encoded.value(from));
        }
    return projection;
}

inline std::shared_ptr<ScriptedModel> chunkEncoder(std::shared_ptr<ChunkEncoder> settings,
                                                   std::vector<ScriptedModel::Feature> states = {}) {
    auto script = [settings](const ScriptedModel::Arrays &in, std::size_t, platform::ml::MLState *) {
        const int chunk = static_cast<int>(in.at("cache_len").value(0));
        if (settings->onRun)
            settings->onRun(chunk);
        const MLMultiArray encoded = nemotron::encodedFrames(settings->script(chunk));
        ScriptedModel::Arrays out{{"encoded", retyped(encoded, settings->encodedType)},
                                  {"cache_len_out", arrayOf({1}, {static_cast<float>(chunk + 1)})}};
        out.at("cache_len_out") = retyped(out.at("cache_len_out"), MLMultiArrayDataType::int32);
        if (in.count("cache_channel") && chunk < settings->dropCachesFrom) {
            out.emplace("cache_channel_out", in.at("cache_channel"));
            out.emplace("cache_time_out", in.at("cache_time"));
        }
        if (settings->projection)
            out.emplace("encoder_proj", projectionOf(encoded));
        return out;
    };
    auto buffers = [states] {
        ScriptedModel::Arrays made;
        for (const auto &state : states)
            made.emplace(state.name, MLMultiArray(state.shape, state.type));
        return made;
    };
    return std::make_shared<ScriptedModel>(ScriptedModel::describe({}, {}, states), script, buffers);
}

// A fused decoder that scores `frameInput` (the raw or projected frame) with the English doubles' rule
// and gives logits, or the chosen id as "token_id".
inline std::shared_ptr<ScriptedModel> fusedDecoder(std::string frameInput, bool argmax = false) {
    return std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{}, [frameInput, argmax](const ScriptedModel::Arrays &in, std::size_t) {
            auto out = nemotron::logitsFor(in.at(frameInput).toFloats(), static_cast<float>(in.at("token").value(0)));
            if (argmax) {
                const auto scores = out.at("logits").toFloats();
                const auto id = std::max_element(scores.begin(), scores.end()) - scores.begin();
                out = {{"token_id", retyped(arrayOf({1}, {static_cast<float>(id)}), MLMultiArrayDataType::int32)}};
            }
            nemotron::advanceStates(in, out);
            return out;
        });
}

} // namespace sonvale::testing::multilingual

// The names the chunk, speculative and shared-model tests share, brought in with `using namespace` in
// each test's own namespace.
namespace sonvale::testing::multilingual::chunk_test_names {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testing::errorOf;
using testing::ScopedEnvironment;
using testing::ScriptedModel;
using testing::multilingual::ChunkEncoder;
using testing::multilingual::Folder;
using testing::multilingual::Manager;
using testing::multilingual::Names;
using testing::nemotron::ChunkScript;
using testing::nemotron::Frame;
using Ids = std::vector<std::int64_t>;

// Doubles' blank id and one chunk of kMetadata's 10 mel frames, a steady 0.1.
constexpr std::int32_t kBlank = 1024;
inline const std::vector<float> kChunk(1600, 0.1F);

} // namespace sonvale::testing::multilingual::chunk_test_names
