/*
 * Holds the steps that both G2P models share around an encoder-decoder run: the default loader,
 * the decoder's configuration, the choice of the next token and the integer input rows. A decode
 * loop builds its ids with int32Row(), runs the decoder and hands the logits to greedyChoice() for
 * the last position. Nothing here keeps state between calls.
 */
#include "Sonvale/TTS/G2P/G2PDecoding.hpp"

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace sonvale::g2p {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

ModelLoader runtimeModelLoader() {
    return [](const std::filesystem::path &folder, const platform::ml::MLModelConfiguration &configuration) {
        return std::shared_ptr<const platform::ml::Model>(platform::ml::MLModel::load(folder, configuration));
    };
}

platform::ml::MLModelConfiguration decoderConfiguration(platform::ml::MLModelConfiguration configuration) {
    configuration.reuseUnchangedWork = true;
    return configuration;
}

bool environmentHasCI() {
    return std::getenv("CI") != nullptr;
}

namespace {

bool isFloating(MLMultiArrayDataType type) {
    return type == MLMultiArrayDataType::float16 || type == MLMultiArrayDataType::float32 ||
           type == MLMultiArrayDataType::float64;
}

} // namespace

std::optional<std::int64_t> greedyChoice(const MLMultiArray &logits, std::int64_t position) {
    const auto &shape = logits.shape();
    // The bounds matter because the float32 path below reads raw memory: with shape [1, 5, V],
    // positions 0 to 4 pass and 5 gives nothing. V = 0 passes and comes back as id 0.
    if (shape.size() != 3 || shape[0] < 1 || position < 0 || position >= shape[1] || !isFloating(logits.dataType()))
        return std::nullopt;
    const std::int64_t vocabularySize = shape[2];
    std::int64_t best = 0;
    float bestScore = -std::numeric_limits<float>::infinity();
    std::int64_t index[3] = {0, position, 0};
    if (logits.dataType() == MLMultiArrayDataType::float32) {
        const auto &strides = logits.strides();
        // Strides count elements, not bytes. With strides [500, 100, 1], position 2 starts at
        // element 200 and the score of id 7 is element 207.
        const float *row = logits.data<float>() + position * strides[1];
        for (std::int64_t v = 0; v < vocabularySize; ++v) {
            const float score = row[v * strides[2]];
            if (score > bestScore) {
                bestScore = score;
                best = v;
            }
        }
        return best;
    }
    // The other floating types are read one element at a time and narrowed to float, so float64
    // scores that differ only beyond float precision count as a tie.
    for (std::int64_t v = 0; v < vocabularySize; ++v) {
        index[2] = v;
        const auto score = static_cast<float>(logits.value(std::span<const std::int64_t>(index, 3)));
        if (score > bestScore) {
            bestScore = score;
            best = v;
        }
    }
    return best;
}

MLMultiArray int32Row(const std::vector<std::int32_t> &values) {
    MLMultiArray array({1, static_cast<std::int64_t>(values.size())}, MLMultiArrayDataType::int32);
    auto *data = array.data<std::int32_t>();
    for (std::size_t i = 0; i < values.size(); ++i)
        data[i] = values[i];
    return array;
}

} // namespace sonvale::g2p
