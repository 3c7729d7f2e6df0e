/*
 * Runs the two model functions against one shared runtime state and tracks beside it the cache
 * position that each prediction is given. The resets write whole key and value buffers and set the
 * position, `prefill` moves it on by the tokens it appended, and `generateFrame` by one.
 * `captureSnapshot` reads back what `reset` can later restore, and `fp16Snapshot` converts a float
 * voice snapshot into that same form. The public operations on the state hold `mutex_` from start
 * to end, while the private helpers take no lock and count on the caller holding it.
 */
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"

#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsVoiceCacheSnapshot.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "platform/ml/Float16.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLState.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sonvale {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// `kEngineWindow` is the fixed row count of the prefill input; a shorter run still uses an array
// of that size and states its real length separately.
constexpr std::int64_t kEngineRow = PocketTtsConstants::embeddingDim;
constexpr std::int64_t kEngineWindow = PocketTtsConstants::condPrefillMaxTokens;
constexpr std::int64_t kEngineLatent = PocketTtsConstants::latentDim;

// Layers count from zero, so the fourth layer's keys are in "k_cache3". The names have to match
// the buffers in the model state, since they are the only link to them.
std::string keyBuffer(std::int64_t layer) {
    return "k_cache" + std::to_string(layer);
}
std::string valueBuffer(std::int64_t layer) {
    return "v_cache" + std::to_string(layer);
}

// Dense row-major: each stride the product of the sizes after it (rank 0 counts as dense).
bool isContiguous(const std::vector<std::int64_t> &shape, const std::vector<std::int64_t> &strides) {
    if (strides.size() != shape.size())
        return false;
    // Walks from the last dimension to the first: shape {2, 3, 4} needs strides {12, 4, 1}. A
    // dimension of size 1 with some other stride also fails the test, and a rank-4 buffer then
    // takes the element-by-element path.
    std::int64_t expected = 1;
    for (std::size_t d = shape.size(); d-- > 0;) {
        if (strides[d] != expected)
            return false;
        expected *= shape[d];
    }
    return true;
}

// Calls `visit(valueIndex, storageOffset)` for every element of a rank-4 buffer in row-major order.
template <typename Visit> void forEachStrided(const MLMultiArray &buffer, Visit visit) {
    const auto &n = buffer.shape();
    const auto &s = buffer.strides();
    // `c` counts values without gaps while the offset follows the strides. With shape {1, 1, 2, 3}
    // and a row stride of 4, the first value of the second row has index 3 but storage offset 4.
    std::int64_t c = 0;
    for (std::int64_t i = 0; i < n[0]; ++i)
        for (std::int64_t j = 0; j < n[1]; ++j)
            for (std::int64_t k = 0; k < n[2]; ++k)
                for (std::int64_t l = 0; l < n[3]; ++l)
                    visit(c++, i * s[0] + j * s[1] + k * s[2] + l * s[3]);
}

MLMultiArray scalar(float value) {
    MLMultiArray array({1}, MLMultiArrayDataType::float32);
    array.data<float>()[0] = value;
    return array;
}

// `values` must hold at least as many floats as the shape asks for, because `first` has that as
// its precondition. `generateFrame` makes sure of it with `requireValues` beforehand.
MLMultiArray floatsOf(std::vector<std::int64_t> shape, std::span<const float> values) {
    MLMultiArray array(std::move(shape), MLMultiArrayDataType::float32);
    array.assignFloats(values.first(static_cast<std::size_t>(array.count())));
    return array;
}

// Only too few values are refused. Extra ones pass, and `floatsOf` then leaves them out.
void requireValues(std::span<const float> values, const char *what) {
    if (static_cast<std::int64_t>(values.size()) < kEngineLatent) {
        throw PocketTTSError::processingFailed(std::string("generate ") + what + " has " +
                                               std::to_string(values.size()) + " values, expected " +
                                               std::to_string(kEngineLatent));
    }
}

} // namespace

// The kind is stored as the integer code of the base error, and `kind()` casts it back, so the two
// casts have to stay in step.
PocketTtsStateEngine::StateError::StateError(StateErrorCode kind, std::string name, std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)), name_(std::move(name)) {}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::stateBufferMismatch(const std::string &name,
                                                                                       std::int64_t expected,
                                                                                       std::int64_t actual) {
    return {StateErrorCode::stateBufferMismatch, name,
            "stateBufferMismatch(name: " + name + ", expected: " + std::to_string(expected) +
                ", actual: " + std::to_string(actual) + ")"};
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::unsupportedStateLayout(const std::string &name) {
    return {StateErrorCode::unsupportedStateLayout, name, "unsupportedStateLayout(name: " + name + ")"};
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::missingOutput(const std::string &name) {
    return {StateErrorCode::missingOutput, name, "missingOutput(" + name + ")"};
}

// The state is made from the member `models_`, because the parameter has already been moved from.
// This relies on `models_` being declared before `mlState_`, as members are initialised in
// declaration order. The state comes from "generate" but serves "prefill" too.
PocketTtsStateEngine::PocketTtsStateEngine(PocketTtsStateModels models, std::int64_t layers)
    : models_(std::move(models)), mlState_(models_.generate->makeState()), layers_(layers) {}

PocketTtsStateEngine::~PocketTtsStateEngine() = default;

float PocketTtsStateEngine::position() const {
    std::lock_guard lock(mutex_);
    return position_;
}

// Call with `mutex_` held. The check comes before the cast because converting NaN or a float
// outside the integer's range is undefined behaviour in C++. Within range the fraction is dropped,
// so 126.0 gives 126.
std::int64_t PocketTtsStateEngine::currentPosition() const {
    if (!std::isfinite(position_) || std::fabs(position_) > 1e9f) {
        throw PocketTTSError::processingFailed("PocketTTS state position " + std::to_string(position_) +
                                               " is not a cache position");
    }
    return static_cast<std::int64_t>(position_);
}

// Call with `mutex_` held. The values are bit patterns and are copied without conversion, so the
// buffer has to be float16. Type, count and layout are all checked before the first element is
// written, so a refused buffer keeps its contents.
void PocketTtsStateEngine::writeBuffer(const std::string &name, std::span<const std::uint16_t> values) {
    mlState_->withMultiArray(name, [&](MLMultiArray &buffer) {
        if (buffer.dataType() != MLMultiArrayDataType::float16)
            throw StateError::unsupportedStateLayout(name);
        const auto count = static_cast<std::int64_t>(values.size());
        if (buffer.count() != count)
            throw StateError::stateBufferMismatch(name, count, buffer.count());
        auto *target = buffer.data<std::uint16_t>();
        if (isContiguous(buffer.shape(), buffer.strides())) {
            std::copy(values.begin(), values.end(), target);
        } else if (buffer.rank() == 4) {
            // The runtime may pad its rows, so a plain copy would put values into the gaps. Each
            // value goes to the offset that the strides give.
            forEachStrided(buffer, [&](std::int64_t c, std::int64_t offset) {
                target[offset] = values[static_cast<std::size_t>(c)];
            });
        } else {
            throw StateError::unsupportedStateLayout(name);
        }
    });
}

// The counterpart of `writeBuffer`, to be called with `mutex_` held. The result is dense row-major
// whatever the strides of the source, so it can be compared with other snapshots or written back
// to a buffer with different padding.
std::vector<std::uint16_t> PocketTtsStateEngine::readBuffer(const std::string &name) const {
    std::vector<std::uint16_t> values;
    mlState_->withMultiArray(name, [&](MLMultiArray &buffer) {
        if (buffer.dataType() != MLMultiArrayDataType::float16)
            throw StateError::unsupportedStateLayout(name);
        const auto *source = buffer.data<const std::uint16_t>();
        values.resize(static_cast<std::size_t>(buffer.count()));
        if (isContiguous(buffer.shape(), buffer.strides())) {
            std::copy_n(source, values.size(), values.begin());
        } else if (buffer.rank() == 4) {
            forEachStrided(buffer, [&](std::int64_t c, std::int64_t offset) {
                values[static_cast<std::size_t>(c)] = source[offset];
            });
        } else {
            throw StateError::unsupportedStateLayout(name);
        }
    });
    return values;
}

void PocketTtsStateEngine::resetToZero() {
    std::lock_guard lock(mutex_);
    // One zero vector serves every write. Its length must equal the element count of the state
    // buffers, or `writeBuffer` throws a mismatch.
    const std::vector<std::uint16_t> zeros(static_cast<std::size_t>(bufferElements), 0);
    for (std::int64_t i = 0; i < layers_; ++i) {
        writeBuffer(keyBuffer(i), zeros);
        writeBuffer(valueBuffer(i), zeros);
    }
    position_ = 0;
}

void PocketTtsStateEngine::reset(const Fp16Snapshot &snapshot) {
    std::lock_guard lock(mutex_);
    // A negative layer count is raised to zero first, because as `size_t` it would turn into a
    // huge number and send the loop far past the snapshot.
    const auto layers = static_cast<std::size_t>(std::max<std::int64_t>(layers_, 0));
    // Tested before the first write, so a snapshot with too few buffers changes nothing. One with
    // more buffers than the model has layers is accepted, and the surplus is ignored.
    if (snapshot.kBuffers.size() < layers || snapshot.vBuffers.size() < layers) {
        throw PocketTTSError::processingFailed("state snapshot holds " + std::to_string(snapshot.kBuffers.size()) +
                                               " key and " + std::to_string(snapshot.vBuffers.size()) +
                                               " value buffers, the model has " + std::to_string(layers_) + " layers");
    }
    for (std::size_t i = 0; i < layers; ++i) {
        writeBuffer(keyBuffer(static_cast<std::int64_t>(i)), snapshot.kBuffers[i]);
        writeBuffer(valueBuffer(static_cast<std::int64_t>(i)), snapshot.vBuffers[i]);
    }
    // The position belongs to the buffers just written: the next prediction is told to go on from
    // there.
    position_ = snapshot.position;
}

// The lock covers the whole loop, so the buffers and the position come from the same moment and no
// prediction can run between two layers.
PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::captureSnapshot() const {
    std::lock_guard lock(mutex_);
    Fp16Snapshot snapshot;
    for (std::int64_t i = 0; i < layers_; ++i) {
        snapshot.kBuffers.push_back(readBuffer(keyBuffer(i)));
        snapshot.vBuffers.push_back(readBuffer(valueBuffer(i)));
    }
    snapshot.position = position_;
    return snapshot;
}

void PocketTtsStateEngine::prefill(std::span<const float> flatConditioning, std::int64_t tokenCount) {
    std::lock_guard lock(mutex_);
    if (tokenCount < 1)
        return;
    // The whole run is checked against the cache before the first window, so the check cannot stop
    // it halfway with part of the tokens already appended.
    PocketTtsSynthesizer::validateKVCacheCapacity(currentPosition(), tokenCount);
    // A run longer than one window is split: 300 tokens with a window of 256 make two predictions,
    // with `valid_len` 256 and then 44. Both use the same state, and the second starts at the
    // position the first one left.
    for (std::int64_t start = 0; start < tokenCount;) {
        const std::int64_t count = std::min(tokenCount - start, kEngineWindow);
        MLMultiArray conditioning({1, kEngineWindow, kEngineRow}, MLMultiArrayDataType::float32);
        // Held to the size of the input, because the subtraction on the next line is unsigned and
        // would wrap if `from` lay past the end.
        const auto from = static_cast<std::size_t>(
            std::min<std::int64_t>(start * kEngineRow, static_cast<std::int64_t>(flatConditioning.size())));
        const std::size_t copied = std::min(flatConditioning.size() - from, static_cast<std::size_t>(count * kEngineRow));
        std::copy_n(flatConditioning.data() + from, copied, conditioning.data<float>());
        const PocketTtsSynthesizer::Inputs inputs{{"conditioning", conditioning},
                                                  {"valid_len", scalar(static_cast<float>(count))},
                                                  {"position", scalar(position_)}};
        const auto outputs = models_.prefill->prediction(platform::ml::MLDictionaryFeatureProvider(inputs), *mlState_);
        // The position reported by the model wins. Without that output it moves on by the rows
        // that counted, not by the window size, so a last window with 44 rows adds 44.
        if (const auto next = outputs->multiArray("new_position"))
            position_ = PocketTtsSynthesizer::readOutputFloats(*next, 1, "new_position")[0];
        else
            position_ += static_cast<float>(count);
        start += count;
    }
}

// Makes one frame at the current position and room for one more entry is checked first. `sequence`
// and `noise` are checked for length before any array is built from them.
PocketTtsStateEngine::Frame PocketTtsStateEngine::generateFrame(std::span<const float> sequence,
                                                                std::span<const float> noise) {
    std::lock_guard lock(mutex_);
    PocketTtsSynthesizer::validateKVCacheCapacity(currentPosition(), 1);
    requireValues(sequence, "sequence");
    requireValues(noise, "noise");
    const PocketTtsSynthesizer::Inputs inputs{{"sequence", floatsOf({1, 1, kEngineLatent}, sequence)},
                                              {"latent_init", floatsOf({1, kEngineLatent}, noise)},
                                              {"position", scalar(position_)}};
    const auto outputs = models_.generate->prediction(platform::ml::MLDictionaryFeatureProvider(inputs), *mlState_);
    const auto latent = outputs->multiArray("latent_final");
    if (!latent)
        throw StateError::missingOutput("latent_final");
    // The logit is handed out as the model gave it. No threshold is applied here, so deciding when
    // speech ends is left to the caller.
    const auto logit = outputs->multiArray("is_eos");
    if (!logit)
        throw StateError::missingOutput("is_eos");
    Frame frame{PocketTtsSynthesizer::readOutputFloats(*latent, kEngineLatent, "latent_final"),
                PocketTtsSynthesizer::readOutputFloats(*logit, 1, "is_eos")[0]};
    // Moved on last, so a missing output throws with the position unchanged. Unlike in `prefill`,
    // the step is counted here and not read from the model.
    position_ += 1;
    return frame;
}

// Converts a float voice snapshot without touching an engine or its lock. The layer count has to
// match exactly, which is stricter than `reset`, where surplus buffers pass.
PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::fp16Snapshot(const PocketTtsVoiceCacheSnapshot &snapshot,
                                                                      std::int64_t layers) {
    const auto count = static_cast<std::int64_t>(snapshot.layers.size());
    if (count != layers) {
        throw PocketTTSError::processingFailed("voice snapshot layer count " + std::to_string(count) +
                                               " != model layer count " + std::to_string(layers));
    }
    const std::int64_t length = snapshot.cacheSeqLen;
    if (length > PocketTtsConstants::kvCacheMaxLen) {
        throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(length) +
                                               " exceeds capacity " +
                                               std::to_string(PocketTtsConstants::kvCacheMaxLen));
    }
    Fp16Snapshot result;
    for (std::int64_t i = 0; i < layers; ++i) {
        const auto &cache = snapshot.layers[static_cast<std::size_t>(i)].cache;
        // Each layer's cache holds all its keys followed by all its values. With 125 positions of
        // 1024 values that is 256000 floats: the first 128000 are keys, the rest values. Any other
        // size is refused, since the halfway split would then mix the two.
        if (length < 0 || static_cast<std::int64_t>(cache.size()) != length * 2 * kEngineRow) {
            throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(i) + " has " +
                                                   std::to_string(cache.size()) + " floats, expected " +
                                                   std::to_string(length * 2 * kEngineRow));
        }
        const auto half = static_cast<std::size_t>(length * kEngineRow);
        // Both buffers are created at full size and filled with zeros, so the positions after
        // `length` stay zero and `reset` finds the element count it needs.
        auto &keys = result.kBuffers.emplace_back(static_cast<std::size_t>(bufferElements), 0);
        auto &values = result.vBuffers.emplace_back(static_cast<std::size_t>(bufferElements), 0);
        platform::ml::floatToHalf(cache.data(), keys.data(), half);
        platform::ml::floatToHalf(cache.data() + half, values.data(), half);
    }
    // The position comes from the first layer's offset, not from `cacheSeqLen`. A snapshot without
    // layers gives 0.
    result.position = snapshot.layers.empty() ? 0.0f : static_cast<float>(snapshot.layers.front().offset);
    return result;
}

} // namespace sonvale
