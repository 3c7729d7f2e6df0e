#pragma once

#include "Sonvale/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3Models.hpp"
#include "support/ScriptedModel.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace sonvale::testing {

// A scripted Nemotron 3 model of a configuration's sizes. Slot 0's activity follows the loudest mel bin:
// each 10 ms row of a chunk frame from its own mel frame, each 80 ms row from the frame's embedding,
// whose first value is the mean of its eight mel frames (and whose second value is its frame number).
// Cache and FIFO rows are scored from the first value of the embeddings sent back. The split form reads
// the packed rows instead. Outputs are declared with `outputType`, or not at all without one.
inline float activity(float level) {
    return 1.0f / (1.0f + std::exp(-(level + 9.0f)));
}

inline std::shared_ptr<ScriptedModel> scriptedNemotron3(
    const Nemotron3Config &config,
    std::optional<platform::ml::MLMultiArrayDataType> outputType = platform::ml::MLMultiArrayDataType::float32) {
    constexpr int N = Nemotron3Config::numSpeakers, D = Nemotron3Config::preEncoderDims,
                  U = Nemotron3Config::upsampleFactor, bins = Nemotron3Config::melFeatures;
    const std::int64_t packed = config.packedFrames(), frames = config.chunkEncFrames();
    std::vector<ScriptedModel::Feature> outputs;
    if (outputType) {
        outputs = {{"speaker_preds", {1, packed, N}, *outputType},
                   {"speaker_preds_10ms", {1, packed * U, N}, *outputType}};
        if (!config.splitGraph)
            outputs.push_back({"chunk_pre_encode_embs", {1, frames, D}, *outputType});
    }
    const bool split = config.splitGraph;
    return std::make_shared<ScriptedModel>(
        ScriptedModel::describe({}, outputs), [packed, frames, split](const ScriptedModel::Arrays &in, std::size_t) {
            std::vector<float> rowLevels(static_cast<std::size_t>(packed), -1000.0f);
            std::vector<float> hiresLevels(static_cast<std::size_t>(packed * U), -1000.0f);
            std::vector<float> embs(static_cast<std::size_t>(frames * D), 0.0f);
            if (split) {
                const auto rows = in.at("packed").toFloats();
                const auto mask = in.at("output_mask").toFloats();
                for (std::int64_t r = 0; r < packed; ++r)
                    if (mask[static_cast<std::size_t>(r)] > 0.5f) {
                        rowLevels[static_cast<std::size_t>(r)] = rows[static_cast<std::size_t>(r * D)];
                        for (int j = 0; j < U; ++j)
                            hiresLevels[static_cast<std::size_t>(r * U + j)] = rows[static_cast<std::size_t>(r * D)];
                    }
            } else {
                const auto chunk = in.at("chunk").toFloats();
                const auto cache = in.at("spkcache").toFloats();
                const auto fifo = in.at("fifo").toFloats();
                const auto S = static_cast<std::int64_t>(in.at("spkcache_lengths").value(0));
                const auto F = static_cast<std::int64_t>(in.at("fifo_lengths").value(0));
                for (std::int64_t r = 0; r < S + F; ++r) {
                    const float level =
                        r < S ? cache[static_cast<std::size_t>(r * D)] : fifo[static_cast<std::size_t>((r - S) * D)];
                    rowLevels[static_cast<std::size_t>(r)] = level;
                    for (int j = 0; j < U; ++j)
                        hiresLevels[static_cast<std::size_t>(r * U + j)] = level;
                }
                for (std::int64_t t = 0; t < frames; ++t) {
                    float sum = 0.0f;
                    for (int j = 0; j < U; ++j) {
                        const auto frame = chunk.begin() + (t * U + j) * bins;
                        const float mel = *std::max_element(frame, frame + bins);
                        sum += mel;
                        hiresLevels[static_cast<std::size_t>((S + F + t) * U + j)] = mel;
                    }
                    embs[static_cast<std::size_t>(t * D)] = sum / U;
                    embs[static_cast<std::size_t>(t * D + 1)] = static_cast<float>(t);
                    rowLevels[static_cast<std::size_t>(S + F + t)] = sum / U;
                }
            }
            std::vector<float> preds(static_cast<std::size_t>(packed * N), 0.0f);
            std::vector<float> hires(static_cast<std::size_t>(packed * U * N), 0.0f);
            for (std::size_t r = 0; r < rowLevels.size(); ++r)
                preds[r * N] = activity(rowLevels[r]);
            for (std::size_t r = 0; r < hiresLevels.size(); ++r)
                hires[r * N] = activity(hiresLevels[r]);
            ScriptedModel::Arrays out{{"speaker_preds", arrayOf({1, packed, N}, preds)},
                                      {"speaker_preds_10ms", arrayOf({1, packed * U, N}, hires)}};
            if (!split)
                out.emplace("chunk_pre_encode_embs", arrayOf({1, frames, D}, embs));
            return out;
        });
}

inline std::vector<float> silenceEmbedding() {
    return std::vector<float>(Nemotron3Config::preEncoderDims, -20.0f);
}

// The identity on the first 512 input features: each chunk embedding is the first 512 values of its
// 1024-value row (its first four mel frames).
inline std::vector<float> identityProjection() {
    std::vector<float> projection(
        static_cast<std::size_t>(Nemotron3Models::projectionRows) * Nemotron3Config::preEncoderDims, 0.0f);
    for (int r = 0; r < Nemotron3Config::preEncoderDims; ++r)
        projection[static_cast<std::size_t>(r) * Nemotron3Config::preEncoderDims + static_cast<std::size_t>(r)] = 1.0f;
    return projection;
}

inline Nemotron3Models scriptedModels(const Nemotron3Config &config, std::shared_ptr<ScriptedModel> model) {
    std::optional<std::vector<float>> projection;
    if (config.splitGraph)
        projection = identityProjection();
    return Nemotron3Models(config, std::move(model), silenceEmbedding(), std::move(projection), 0.0);
}

} // namespace sonvale::testing
