#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sonvale::platform::ml {
class Model;
class MLMultiArray;
struct MLModelConfiguration;
} // namespace sonvale::platform::ml

// What the two grapheme-to-phoneme models share: how their models are loaded, how a decoder's next
// token is chosen and how the inputs are built.
namespace sonvale::g2p {

// Loads one compiled model folder with a configuration. The runtime's loader by default; tests hand in
// scripted models.
using ModelLoader = std::function<std::shared_ptr<const platform::ml::Model>(
    const std::filesystem::path &folder, const platform::ml::MLModelConfiguration &configuration)>;

// The runtime's loader (MLModel::load).
ModelLoader runtimeModelLoader();

// The configuration of a decoder that is run once per generated token over the same encoder output:
// `configuration` with the runtime told to reuse the work that reads only that output.
platform::ml::MLModelConfiguration decoderConfiguration(platform::ml::MLModelConfiguration configuration);

// True when the process environment has a variable named "CI", whatever its value (also an empty one).
bool environmentHasCI();

// The greedy choice at `position` of logits shaped [1, T, V]: the id whose score (read as a 32-bit float
// through the array's strides) is strictly the greatest, the lowest id on ties; a NaN never wins, and 0
// comes back when no score beats minus infinity. Nothing when the array cannot hold [0, position, v].
std::optional<std::int64_t> greedyChoice(const platform::ml::MLMultiArray &logits, std::int64_t position);

// A [1, n] array of 32-bit integers.
platform::ml::MLMultiArray int32Row(const std::vector<std::int32_t> &values);

} // namespace sonvale::g2p
