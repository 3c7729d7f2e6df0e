/*
 * Builds an OfflineEmbeddingExtractor over three scripted models whose outputs can be traced to
 * their inputs. The FBank script puts a window's first sample and its nonzero count into the
 * features, the embedding script passes on the first of these and adds the sum of the weights, and
 * the PLDA script keeps the first half of each embedding. A record's embedding and rho therefore
 * show which audio and which mask produced them. The feature names in the descriptions must match
 * the keys the scripts read and write.
 */
#pragma once

#include "Sonvale/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "Sonvale/Diarizer/Offline/OfflineEmbeddingExtractor.hpp"
#include "Sonvale/Diarizer/Offline/PLDATransform.hpp"
#include "support/ScriptedModel.hpp"

#include <numeric>

namespace sonvale::testing {

using Arrays = ScriptedModel::Arrays;

inline platform::ml::MLModelDescription fbankDescription(std::vector<std::int64_t> audioShape) {
    platform::ml::MLModelDescription description;
    description.inputDescriptionsByName["audio"] = ScriptedModel::arrayFeature("audio", std::move(audioShape));
    description.outputDescriptionsByName["fbank_features"] = ScriptedModel::arrayFeature("fbank_features", {});
    return description;
}

inline platform::ml::MLModelDescription embeddingDescription(std::vector<std::int64_t> weightsShape) {
    platform::ml::MLModelDescription description;
    description.inputDescriptionsByName["fbank_features"] = ScriptedModel::arrayFeature("fbank_features", {});
    description.inputDescriptionsByName["weights"] = ScriptedModel::arrayFeature("weights", std::move(weightsShape));
    description.outputDescriptionsByName["embedding"] = ScriptedModel::arrayFeature("embedding", {256});
    return description;
}

// Features [1, 2]: the window's first sample and how many samples are not zero, so each embedding can be
// traced back to its window.
inline ScriptedModel::Script tracingFbank() {
    return [](const Arrays &inputs, std::size_t) {
        const auto audio = inputs.at("audio").toFloats();
        const auto nonZero = std::count_if(audio.begin(), audio.end(), [](float v) { return v != 0.0F; });
        // A 100-sample window holding 251 to 300 and then zeros gives [251, 50]. front() needs at
        // least one sample.
        return Arrays{{"fbank_features", ScriptedModel::floats({1, 2}, {audio.front(), static_cast<float>(nonZero)})}};
    };
}

// Embedding: [first fbank value, sum of weights, 0, …] with 256 values.
inline ScriptedModel::Script tracingEmbedding() {
    return [](const Arrays &inputs, std::size_t) {
        const auto weights = inputs.at("weights").toFloats();
        std::vector<float> values(256, 0.0F);
        values[0] = static_cast<float>(inputs.at("fbank_features").value(0));
        // A window whose first sample is 101 and a mask of six ones give [101, 6, 0, …].
        values[1] = std::accumulate(weights.begin(), weights.end(), 0.0F);
        return Arrays{{"embedding", ScriptedModel::floats({1, 256}, values)}};
    };
}

// rho = the first 128 values of the embedding.
inline ScriptedModel::Script tracingPlda() {
    return [](const Arrays &inputs, std::size_t) {
        const auto &embeddings = inputs.at("embeddings");
        const auto rows = embeddings.shape()[0];
        const auto values = embeddings.toFloats();
        std::vector<float> rho;
        // Row i starts at i × 256 and gives its first 128 values, so row 1 supplies 256 to 383.
        // The row count comes from the input, so a single row and a full batch both work.
        for (std::int64_t i = 0; i < rows; ++i)
            rho.insert(rho.end(), values.begin() + i * 256, values.begin() + i * 256 + 128);
        return Arrays{{"rho", ScriptedModel::floats({rows, 128}, rho)}};
    };
}

// The three models with tracing scripts, and an extractor over them.
struct EmbeddingStack {
    // The models are declared before the extractor because members are initialised in declaration
    // order and the extractor is built from them. Tests use these pointers to read the recorded
    // calls.
    std::shared_ptr<ScriptedModel> fbank;
    std::shared_ptr<ScriptedModel> embedding;
    std::shared_ptr<ScriptedModel> plda;
    OfflineEmbeddingExtractor extractor;

    EmbeddingStack(const OfflineDiarizerConfig &config, std::vector<std::int64_t> audioShape,
                   std::vector<std::int64_t> weightsShape)
        : fbank(std::make_shared<ScriptedModel>(fbankDescription(std::move(audioShape)), tracingFbank())),
          embedding(std::make_shared<ScriptedModel>(embeddingDescription(std::move(weightsShape)), tracingEmbedding())),
          plda(std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{}, tracingPlda())),
          extractor(fbank, embedding, std::make_shared<PLDATransform>(plda, std::vector<double>(128, 1.0)), config) {}
};

} // namespace sonvale::testing
