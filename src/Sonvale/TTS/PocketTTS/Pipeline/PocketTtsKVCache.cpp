// The key-value cache of the conditioner and flow language model, and the predictions that carry it.
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <utility>

namespace sonvale {

using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

constexpr std::int64_t kCapacity = PocketTtsConstants::kvCacheMaxLen;
constexpr std::int64_t kRow = PocketTtsConstants::embeddingDim;
constexpr std::int64_t kWindow = PocketTtsConstants::condPrefillMaxTokens;
// Floats of one plane (keys or values) of one layer: 512 positions of 16 heads of 64.
constexpr std::int64_t kPlane = kCapacity * 16 * 64;

// Both layouts are row-major with 16 * 64 = 1024 floats to a position. The joined array keeps the
// values right behind the keys, so they start kPlane = 512 * 1024 = 524288 floats in; the split
// layout holds the same two planes in two arrays. Either way a layer takes 2 * 524288 * 4 bytes,
// which is 4 MiB.
const std::vector<std::int64_t> kJoinedShape{2, 1, kCapacity, 16, 64};
const std::vector<std::int64_t> kSplitShape{1, kCapacity, 16, 64};

const AppLogger &pocketTtsKVCacheLogger() {
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

// Wraps one number as the one-element float32 array used for positions and valid_len. A call makes
// a new array, so assigning it to a position replaces the old counter and leaves a state that
// shares that counter unchanged.
MLMultiArray counter(float value) {
    MLMultiArray array({1}, MLMultiArrayDataType::float32);
    array.data<float>()[0] = value;
    return array;
}

std::unique_ptr<MLFeatureProvider> predict(const platform::ml::Model &model, const PocketTtsSynthesizer::Inputs &inputs,
                                           const platform::ml::MLPredictionOptions &options = {}) {
    return model.prediction(platform::ml::MLDictionaryFeatureProvider(inputs), options);
}

// The state's own cache arrays as backings of the outputs they match (type, shape, dense), so a step
// writes its caches in place instead of allocating, filling and later freeing new ones. Only arrays the
// state holds alone are given: one shared with a copy of the state must not change under that copy, so
// its output comes in a new array that replaces it (copy on write).
platform::ml::MLPredictionOptions cacheBackings(const platform::ml::Model &model,
                                                const PocketTtsSynthesizer::KVCacheState &state,
                                                const PocketTtsLayerKeys &layerKeys) {
    platform::ml::MLPredictionOptions options;
    const auto &outputs = model.modelDescription().outputDescriptionsByName;
    const auto back = [&](const std::string &name, const MLMultiArray &array) {
        // An output the model does not list, or lists without an array constraint, gets no backing
        // and no error here; a result that is really missing is reported by extractCacheOutputs.
        const auto found = outputs.find(name);
        if (found == outputs.end() || !found->second.multiArrayConstraint)
            return;
        const auto &constraint = *found->second.multiArrayConstraint;
        if (array.soleHolder() && constraint.shape == array.shape() && constraint.dataType == array.dataType() &&
            array.isContiguous())
            options.outputBackings.emplace(name, array);
    };
    // The shorter list bounds the loop because the state may hold fewer layers than the keys name.
    // That mismatch is not judged here, since addCacheInputs throws on it before the prediction
    // runs.
    for (std::size_t i = 0; i < std::min(layerKeys.cacheKeys.size(), state.caches.size()); ++i)
        back(layerKeys.cacheKeys[i], state.caches[i]);
    if (layerKeys.vCacheKeys && state.vCaches)
        for (std::size_t i = 0; i < std::min(layerKeys.vCacheKeys->size(), state.vCaches->size()); ++i)
            back((*layerKeys.vCacheKeys)[i], (*state.vCaches)[i]);
    return options;
}

// One prediction of a cache-carrying model over `inputs` and the state's cache inputs. The backings are
// chosen before the inputs take their own references to the state's arrays.
std::unique_ptr<MLFeatureProvider> predictWithCache(const platform::ml::Model &model,
                                                    PocketTtsSynthesizer::Inputs inputs,
                                                    const PocketTtsSynthesizer::KVCacheState &state,
                                                    const PocketTtsLayerKeys &layerKeys) {
    // In the reverse order soleHolder would be false for the arrays just added as inputs, and the
    // step would get new caches instead of writing in place.
    const auto options = cacheBackings(model, state, layerKeys);
    PocketTtsSynthesizer::addCacheInputs(inputs, state, static_cast<std::int64_t>(layerKeys.cacheKeys.size()));
    return predict(model, inputs, options);
}

// Precondition: `count` is from 0 to the size of `values`. A larger one is undefined behaviour in
// span::first, so the caller compares the sizes beforehand.
std::span<const float> firstFloats(std::span<const float> values, std::int64_t count) {
    return values.first(static_cast<std::size_t>(count));
}

} // namespace

// Builds a state with nothing in it: zeroed arrays and counters at 0. An engaged vCaches is the
// mark of the split layout that later functions read, so it is set even for 0 layers.
PocketTtsSynthesizer::KVCacheState PocketTtsSynthesizer::emptyKVCacheState(std::int64_t layers, bool splitKV) {
    KVCacheState state;
    if (splitKV)
        state.vCaches.emplace();
    for (std::int64_t i = 0; i < layers; ++i) {
        state.caches.emplace_back(splitKV ? kSplitShape : kJoinedShape, MLMultiArrayDataType::float32);
        if (splitKV)
            state.vCaches->emplace_back(kSplitShape, MLMultiArrayDataType::float32);
        state.positions.push_back(counter(0));
    }
    return state;
}

namespace {

// Tests the sizes writeSnapshot takes for granted, so it must run first: that function copies by S
// alone and would otherwise read past the snapshot or write past the state's planes.
void checkSnapshot(const PocketTtsVoiceCacheSnapshot &snapshot, std::int64_t layers) {
    const auto snapshotLayers = static_cast<std::int64_t>(snapshot.layers.size());
    if (snapshotLayers != layers) {
        throw PocketTTSError::processingFailed("voice snapshot layer count " + std::to_string(snapshotLayers) +
                                               " != model layer count " + std::to_string(layers));
    }
    const std::int64_t length = snapshot.cacheSeqLen;
    if (length > kCapacity) {
        throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(length) +
                                               " exceeds model capacity " + std::to_string(kCapacity));
    }
    for (std::int64_t i = 0; i < layers; ++i) {
        const auto floats = static_cast<std::int64_t>(snapshot.layers[static_cast<std::size_t>(i)].cache.size());
        // A layer is two planes of S rows: S = 125 needs 125 * 2 * 1024 = 256000 floats. The
        // capacity test above has bounded S, so the product cannot overflow for a positive S.
        if (length < 0 || floats != length * 2 * kRow) {
            throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(i) + " has " +
                                                   std::to_string(floats) + " floats, expected " +
                                                   std::to_string(length * 2 * kRow));
        }
    }
}

// Keys and values of a checked snapshot into rows 0 to S - 1 of the state's arrays, two blocks per layer.
// Rows S to 511 are zeroed unless the arrays are known to be zero already.
void writeSnapshot(PocketTtsSynthesizer::KVCacheState &state, const PocketTtsVoiceCacheSnapshot &snapshot,
                   bool rowsBeyondAreZero) {
    // The snapshot packs its planes at S rows while the state pads them to 512, hence two copies.
    // For S = 125, `half` is 128000 floats: the values are read from 128000 but land at kPlane in
    // the joined layout, and `rest` is 524288 - 128000 = 396288 floats behind either block.
    const auto half = static_cast<std::size_t>(snapshot.cacheSeqLen * kRow);
    const auto rest = static_cast<std::size_t>(kPlane) - half;
    for (std::size_t i = 0; i < snapshot.layers.size(); ++i) {
        const auto &layer = snapshot.layers[i];
        float *keys = state.caches[i].data<float>();
        float *values = state.vCaches ? (*state.vCaches)[i].data<float>() : keys + kPlane;
        std::copy_n(layer.cache.data(), half, keys);
        std::copy_n(layer.cache.data() + half, half, values);
        if (!rowsBeyondAreZero) {
            std::fill_n(keys + half, rest, 0.0f);
            std::fill_n(values + half, rest, 0.0f);
        }
        // The counter starts at the positions the voice filled, which may be fewer than S, and
        // later capacity checks count from there.
        state.positions[i] = counter(static_cast<float>(layer.offset));
    }
}

// Whether the state's arrays are dense float32 arrays of the layout's shapes for `layers` layers, held
// by nobody else, so a new cache can be written over them.
bool hasLayout(const PocketTtsSynthesizer::KVCacheState &state, std::int64_t layers, bool splitKV) {
    const auto &shape = splitKV ? kSplitShape : kJoinedShape;
    const auto fit = [&](const std::vector<MLMultiArray> &arrays) {
        return static_cast<std::int64_t>(arrays.size()) == layers &&
               std::all_of(arrays.begin(), arrays.end(), [&](const MLMultiArray &array) {
                   return array.soleHolder() && array.shape() == shape &&
                          array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous();
               });
    };
    // An empty state, as PocketTtsCacheReserve::take returns when nothing is kept, fails the count
    // for one layer or more and so leads to new arrays. Of the counters just the number matters,
    // since they are replaced and not written into.
    return fit(state.caches) && state.vCaches.has_value() == splitKV && (!splitKV || fit(*state.vCaches)) &&
           static_cast<std::int64_t>(state.positions.size()) == layers;
}

// The cache a prefill starts from: the voice's snapshot, or zeros, written over the arrays of `recycled`
// when they fit the layout, else in new arrays.
PocketTtsSynthesizer::KVCacheState startingCache(const PocketTtsVoiceData &voiceData, std::int64_t layers, bool splitKV,
                                                 PocketTtsSynthesizer::KVCacheState recycled) {
    using S = PocketTtsSynthesizer;
    // Arrays that do not fit are dropped with `recycled`, so passing a cache of another layout, or
    // one still shared, costs an allocation and is no error.
    if (!hasLayout(recycled, layers, splitKV)) {
        return voiceData.cacheSnapshot ? S::kvCacheStateFromSnapshot(*voiceData.cacheSnapshot, layers, splitKV)
                                       : S::emptyKVCacheState(layers, splitKV);
    }
    if (voiceData.cacheSnapshot) {
        // This branch bypasses kvCacheStateFromSnapshot, so it has to make the same check. The
        // recycled arrays still hold rows of an earlier use, hence the false that has the rows
        // from S on cleared.
        checkSnapshot(*voiceData.cacheSnapshot, layers);
        writeSnapshot(recycled, *voiceData.cacheSnapshot, false);
        return recycled;
    }
    // Clearing the planes gives the same start as emptyKVCacheState, with no rows left from the
    // previous use.
    const auto zero = [](std::vector<MLMultiArray> &arrays) {
        for (auto &array : arrays)
            std::fill_n(array.data<float>(), array.count(), 0.0f);
    };
    zero(recycled.caches);
    if (recycled.vCaches)
        zero(*recycled.vCaches);
    // The counters get new arrays because hasLayout does not test whether the old ones are shared.
    for (auto &position : recycled.positions)
        position = counter(0);
    return recycled;
}

} // namespace

PocketTtsSynthesizer::KVCacheState
PocketTtsSynthesizer::kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot &snapshot, std::int64_t layers,
                                               bool splitKV) {
    // A snapshot of the wrong size throws before arrays are allocated for it. The `true` below
    // holds only because emptyKVCacheState has just made the arrays.
    checkSnapshot(snapshot, layers);
    KVCacheState state = emptyKVCacheState(layers, splitKV);
    writeSnapshot(state, snapshot, true);
    return state;
}

namespace {

std::size_t byteCount(const MLMultiArray &array) {
    return static_cast<std::size_t>(array.count()) * platform::ml::elementSize(array.dataType());
}

// A copy of `source`: in `target` when it is a dense array of the same shape and type that nothing else
// holds (so not `source` itself), else in a new array.
MLMultiArray deepCopy(const MLMultiArray &source, const MLMultiArray *target) {
    // Copying an MLMultiArray copies a handle, so taking `*target` means writing into the target's
    // memory. The holder tests keep that write from showing up in another state or in the source;
    // the shape and type tests make the bytes line up.
    const bool reusable = target != nullptr && target->soleHolder() && target->shape() == source.shape() &&
                          target->dataType() == source.dataType() && target->isContiguous() &&
                          !target->sharesStorageWith(source);
    MLMultiArray copy = reusable ? *target : MLMultiArray(source.shape(), source.dataType());
    // Both arrays are dense in this branch, so one memcpy is enough, and the count test avoids
    // handing it the pointer of an array without elements. A source with gaps goes through
    // toFloats and ends up densely packed.
    if (source.isContiguous()) {
        if (source.count() > 0)
            std::memcpy(copy.dataPointer(), source.dataPointer(), byteCount(source));
    } else {
        copy.assignFloats(source.toFloats());
    }
    return copy;
}

std::vector<MLMultiArray> deepCopies(const std::vector<MLMultiArray> &arrays,
                                     const std::vector<MLMultiArray> *targets = nullptr) {
    std::vector<MLMultiArray> copies;
    copies.reserve(arrays.size());
    // Targets are matched by index and may be fewer than the sources, as with an empty recycled
    // state; sources past their end get new arrays.
    for (std::size_t i = 0; i < arrays.size(); ++i)
        copies.push_back(deepCopy(arrays[i], targets != nullptr && i < targets->size() ? &(*targets)[i] : nullptr));
    return copies;
}

} // namespace

// Makes a state that shares no memory with `state`, so steps on one leave the other alone.
// `recycled` comes by value: its handles go when it is destroyed, which leaves the copy as sole
// holder of the reused arrays, as cacheBackings demands for in-place steps. If `recycled` is a
// plain copy of `state`, its arrays count as shared and new ones are made.
PocketTtsSynthesizer::KVCacheState PocketTtsSynthesizer::cloneKVCacheState(const KVCacheState &state,
                                                                           KVCacheState recycled) {
    KVCacheState copy;
    copy.caches = deepCopies(state.caches, &recycled.caches);
    if (state.vCaches)
        copy.vCaches = deepCopies(*state.vCaches, recycled.vCaches ? &*recycled.vCaches : nullptr);
    copy.positions = deepCopies(state.positions);
    return copy;
}

void PocketTtsSynthesizer::validateKVCacheCapacity(std::int64_t currentPosition, std::int64_t additionalPositions) {
    // The room is found by subtraction, so a huge request cannot overflow a sum. At position 500
    // there are 12 places left: 12 more pass and 13 throw. A full cache at 512 still accepts a
    // request for 0.
    if (currentPosition <= kCapacity && additionalPositions >= 0 && additionalPositions <= kCapacity - currentPosition)
        return;
    throw PocketTTSError::processingFailed(
        "PocketTTS KV cache capacity exceeded: position " + std::to_string(currentPosition) + ", requested " +
        std::to_string(additionalPositions) + " additional position(s), capacity " + std::to_string(kCapacity));
}

// Reads the fill level back from the layers' counters and demands that they agree, since layers at
// different positions give no single number to check capacity against. Fractions are cut off, so
// 3.0 and 3.7 both count as 3.
std::int64_t PocketTtsSynthesizer::kvCachePosition(const KVCacheState &state) {
    if (state.positions.empty())
        throw PocketTTSError::processingFailed("PocketTTS KV cache state has no position counters");
    std::optional<std::int64_t> position;
    for (const auto &array : state.positions) {
        const float value = readOutputFloats(array, 1, "position counter")[0];
        // Anything outside the cache's range (a NaN, an infinity, a value no integer holds) is no
        // position: truncating it would be undefined.
        if (!std::isfinite(value) || std::fabs(value) > 1e9f) {
            std::ostringstream text;
            text << "PocketTTS KV cache position counter holds " << value << ", not a cache position";
            throw PocketTTSError::processingFailed(text.str());
        }
        const auto truncated = static_cast<std::int64_t>(value);
        if (position && *position != truncated)
            throw PocketTTSError::processingFailed("PocketTTS KV cache layer positions are inconsistent");
        position = truncated;
    }
    return *position;
}

MLMultiArray PocketTtsSynthesizer::createConditioningToken(std::span<const float> source, std::int64_t offset,
                                                           std::int64_t dim) {
    const auto size = static_cast<std::int64_t>(source.size());
    // The order of the tests keeps `size - offset` from being negative when `dim` is compared with
    // it, and no sum is formed that could overflow. With a source of 2048 values, 1024 values at
    // offset 1024 pass and at offset 1025 throw.
    if (offset < 0 || dim < 0 || offset > size || dim > size - offset) {
        throw PocketTTSError::processingFailed("conditioning token at " + std::to_string(offset) + " of " +
                                               std::to_string(dim) + " values lies outside its source of " +
                                               std::to_string(size));
    }
    MLMultiArray token({1, 1, dim}, MLMultiArrayDataType::float32);
    token.assignFloats(source.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(dim)));
    return token;
}

// Adds the caches under the names of the state's layout: k_cache0 and v_cache0 when split, cache0
// when joined, and position0 in both. The names follow the state and not the layer keys, so the
// state must have the layout of the model it is sent to. The handles share the state's arrays for
// as long as `inputs` lives.
void PocketTtsSynthesizer::addCacheInputs(Inputs &inputs, const KVCacheState &state, std::int64_t layers) {
    const auto count = static_cast<std::size_t>(std::max<std::int64_t>(layers, 0));
    // A state with more layers than asked for is accepted, and its first `layers` are sent.
    if (state.caches.size() < count || state.positions.size() < count ||
        (state.vCaches && state.vCaches->size() < count)) {
        throw PocketTTSError::processingFailed("PocketTTS KV cache holds " + std::to_string(state.caches.size()) +
                                               " layers, the model needs " + std::to_string(layers));
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::string index = std::to_string(i);
        if (state.vCaches) {
            inputs["k_cache" + index] = state.caches[i];
            inputs["v_cache" + index] = (*state.vCaches)[i];
        } else {
            inputs["cache" + index] = state.caches[i];
        }
        inputs["position" + index] = state.positions[i];
    }
}

// Puts a prediction's caches and counters into the state by layer index, which makes the step take
// effect. A missing output throws when earlier layers may already be replaced, so a state should
// not be used further after such an error.
void PocketTtsSynthesizer::extractCacheOutputs(const MLFeatureProvider &outputs, KVCacheState &state,
                                               const PocketTtsLayerKeys &layerKeys, const std::string &modelLabel) {
    const std::size_t layers = layerKeys.cacheKeys.size();
    if (layerKeys.positionKeys.size() < layers || (layerKeys.vCacheKeys && layerKeys.vCacheKeys->size() < layers)) {
        throw PocketTTSError::processingFailed(modelLabel + " layer keys name " + std::to_string(layers) +
                                               " caches but fewer positions or value caches");
    }
    // The lists grow when needed but do not shrink, so layers beyond those the keys name keep
    // their arrays.
    state.caches.resize(std::max(state.caches.size(), layers));
    state.positions.resize(std::max(state.positions.size(), layers));
    if (state.vCaches)
        state.vCaches->resize(std::max(state.vCaches->size(), layers));
    for (std::size_t i = 0; i < layers; ++i) {
        const std::string &cacheName = layerKeys.cacheKeys[i];
        const auto cache = outputs.multiArray(cacheName);
        if (!cache)
            throw PocketTTSError::processingFailed("Missing " + modelLabel + " cache output: " + cacheName);
        const std::string &positionName = layerKeys.positionKeys[i];
        const auto position = outputs.multiArray(positionName);
        if (!position)
            throw PocketTTSError::processingFailed("Missing " + modelLabel + " position output: " + positionName);
        state.caches[i] = *cache;
        state.positions[i] = *position;
        // Value caches named by the keys must be present even when the state is joined and has no
        // place to store them.
        if (layerKeys.vCacheKeys) {
            const std::string &valueName = (*layerKeys.vCacheKeys)[i];
            const auto values = outputs.multiArray(valueName);
            if (!values)
                throw PocketTTSError::processingFailed("Missing " + modelLabel + " v-cache output: " + valueName);
            if (state.vCaches)
                (*state.vCaches)[i] = *values;
        }
    }
}

// Feeds rows through the prefill model in windows of fixed size. For kWindow + 3 tokens it makes
// two predictions, with valid_len kWindow and then 3, and the second continues from the caches and
// counters the first left in the state.
void PocketTtsSynthesizer::runCondPrefill(std::span<const float> flatConditioning, std::int64_t tokenCount,
                                          KVCacheState &state, const platform::ml::Model &model,
                                          const PocketTtsLayerKeys &layerKeys) {
    if (tokenCount < 1)
        return;
    // The full count is checked up front, so too long an input throws before the first window has
    // changed the state.
    validateKVCacheCapacity(kvCachePosition(state), tokenCount);
    for (std::int64_t done = 0; done < tokenCount;) {
        const std::int64_t count = std::min(tokenCount - done, kWindow);
        // A new array for each window keeps the rows past `count` at zero instead of leaving rows
        // of the window before in them.
        MLMultiArray conditioning({1, kWindow, kRow}, MLMultiArrayDataType::float32);
        // The start is clamped to the end of the source. Without that, a source shorter than
        // tokenCount rows would make the unsigned difference below wrap and the copy read past the
        // end; with it, the absent rows stay zero.
        const auto start = static_cast<std::size_t>(
            std::min<std::int64_t>(done * kRow, static_cast<std::int64_t>(flatConditioning.size())));
        const std::size_t available = flatConditioning.size() - start;
        const std::size_t copied = std::min(available, static_cast<std::size_t>(count * kRow));
        std::copy_n(flatConditioning.data() + start, copied, conditioning.data<float>());
        const auto outputs =
            predictWithCache(model, {{"conditioning", conditioning}, {"valid_len", counter(static_cast<float>(count))}},
                             state, layerKeys);
        extractCacheOutputs(*outputs, state, layerKeys, "cond_prefill");
        done += count;
    }
}

void PocketTtsSynthesizer::runCondStep(std::span<const float> row, KVCacheState &state,
                                       const platform::ml::Model &model, const PocketTtsLayerKeys &layerKeys) {
    // Row length and cache room are both checked before the prediction, so either error leaves the
    // state as it was. Of a longer row the first 1024 values are used.
    Inputs inputs{{"conditioning", createConditioningToken(row, 0, kRow)}};
    validateKVCacheCapacity(kvCachePosition(state), 1);
    const auto outputs = predictWithCache(model, std::move(inputs), state, layerKeys);
    extractCacheOutputs(*outputs, state, layerKeys, "cond_step");
}

PocketTtsSynthesizer::FlowStepResult
PocketTtsSynthesizer::runFlowLMStep(const MLMultiArray &sequence, const MLMultiArray &bosEmb, KVCacheState &state,
                                    const platform::ml::Model &model, const PocketTtsLayerKeys &layerKeys) {
    validateKVCacheCapacity(kvCachePosition(state), 1);
    if (!layerKeys.transformerOut || !layerKeys.eosLogit)
        throw PocketTTSError::processingFailed("flowlm_step layer keys missing transformer/eos outputs");
    Inputs inputs{{"sequence", sequence}};
    // Split-layout models are not given bos_emb, so `bosEmb` is ignored for them.
    if (!layerKeys.vCacheKeys)
        inputs["bos_emb"] = bosEmb;
    const auto outputs = predictWithCache(model, std::move(inputs), state, layerKeys);
    const auto hidden = outputs->multiArray(*layerKeys.transformerOut);
    if (!hidden)
        throw PocketTTSError::processingFailed("Missing flowlm_step transformer output");
    const auto logit = outputs->multiArray(*layerKeys.eosLogit);
    if (!logit)
        throw PocketTTSError::processingFailed("Missing flowlm_step EOS logit");
    // The hidden state and the logit are looked up before extractCacheOutputs runs, so a model
    // that lacks one of them throws with the state's counters still at the old position.
    const float eosLogit = readOutputFloats(*logit, 1, *layerKeys.eosLogit)[0];
    extractCacheOutputs(*outputs, state, layerKeys, "flowlm_step");
    return {*hidden, eosLogit};
}

namespace {

void requireRow(std::span<const float> row, const std::string &what) {
    // This is a lower bound only: both prefill routes use the first 1024 values of a row. A
    // shorter row would put `row.begin() + kRow` in the fast route past its end.
    if (static_cast<std::int64_t>(row.size()) < kRow) {
        throw PocketTTSError::processingFailed(what + " has " + std::to_string(row.size()) + " floats, expected " +
                                               std::to_string(kRow));
    }
}

} // namespace

// Builds the cache from which runFlowLMStep goes on, voice first and text after it. A cloned voice
// of 125 frames with 40 text rows takes 1 + 125 + 40 = 166 positions, leaving 512 - 166 = 346 for
// generated steps. A snapshot voice spends its own offset in place of the 126.
PocketTtsSynthesizer::KVCacheState PocketTtsSynthesizer::prefillKVCache(
    const PocketTtsVoiceData &voiceData, const std::vector<std::vector<float>> &textEmbeddings,
    const std::optional<std::vector<float>> &bosBeforeVoice, const platform::ml::Model &model,
    const PocketTtsLayerKeys &layerKeys, const platform::ml::Model *prefillModel,
    const PocketTtsLayerKeys *prefillLayerKeys, bool useFastPrefill, KVCacheState recycled) {
    // The step model's keys set the layout on the fast route too, so the prefill model must work
    // with the same layers and layout.
    const auto layers = static_cast<std::int64_t>(layerKeys.cacheKeys.size());
    const bool splitKV = layerKeys.vCacheKeys.has_value();
    const bool fast = useFastPrefill && prefillModel != nullptr && prefillLayerKeys != nullptr;
    for (std::size_t i = 0; i < textEmbeddings.size(); ++i)
        requireRow(textEmbeddings[i], "text embedding row " + std::to_string(i));

    KVCacheState state = startingCache(voiceData, layers, splitKV, std::move(recycled));
    // A snapshot wins when the voice has both forms: its rows are in the cache already, and
    // running the audio prompt would append the voice a second time.
    if (!voiceData.cacheSnapshot) {
        const std::int64_t promptLength = voiceData.promptLength;
        if (promptLength >= 1) {
            if (!bosBeforeVoice) {
                throw PocketTTSError::processingFailed(
                    "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the "
                    "language pack to get constants_bin/bos_before_voice.bin (added in the Sonvale #592 fix).");
            }
            if (static_cast<std::int64_t>(bosBeforeVoice->size()) != kRow) {
                throw PocketTTSError::processingFailed("bos_before_voice has " +
                                                       std::to_string(bosBeforeVoice->size()) + " floats, expected " +
                                                       std::to_string(kRow));
            }
            const auto promptFloats = static_cast<std::int64_t>(voiceData.audioPrompt.size());
            // Bounding promptLength first keeps its product with 1024 from overflowing. A prompt
            // of 512 frames passes here, but with the row in front it needs 513 positions, so
            // validateKVCacheCapacity throws during the run.
            if (promptLength > kCapacity || promptFloats < promptLength * kRow) {
                throw PocketTTSError::processingFailed("voice audio prompt has " + std::to_string(promptFloats) +
                                                       " floats, expected " + std::to_string(promptLength) +
                                                       " rows of " + std::to_string(kRow));
            }
            const auto prompt = firstFloats(voiceData.audioPrompt, promptLength * kRow);
            if (fast) {
                // The leading row and the prompt go in as one block, so they share windows and
                // their capacity is checked together. The step route finds an overlong prompt only
                // once the cache is full.
                std::vector<float> flat(bosBeforeVoice->begin(), bosBeforeVoice->end());
                flat.insert(flat.end(), prompt.begin(), prompt.end());
                runCondPrefill(flat, promptLength + 1, state, *prefillModel, *prefillLayerKeys);
            } else {
                runCondStep(*bosBeforeVoice, state, model, layerKeys);
                for (std::int64_t frame = 0; frame < promptLength; ++frame)
                    runCondStep(prompt.subspan(static_cast<std::size_t>(frame * kRow), kRow), state, model, layerKeys);
            }
        }
    }

    // The text continues at the position the voice left, because the counters travel in the state.
    // This is a second call with its own capacity check for the text rows.
    if (fast && !textEmbeddings.empty()) {
        std::vector<float> flat;
        flat.reserve(textEmbeddings.size() * kRow);
        for (const auto &row : textEmbeddings)
            flat.insert(flat.end(), row.begin(), row.begin() + kRow);
        runCondPrefill(flat, static_cast<std::int64_t>(textEmbeddings.size()), state, *prefillModel, *prefillLayerKeys);
    } else {
        for (const auto &row : textEmbeddings)
            runCondStep(row, state, model, layerKeys);
    }

    // This value serves the log line alone; with no counters, or a non-finite one, it is shown as
    // 0.
    const float counterValue = state.positions.empty() ? 0.0f : readOutputFloats(state.positions[0], 1, "position")[0];
    const std::int64_t position = std::isfinite(counterValue) ? static_cast<std::int64_t>(counterValue) : 0;
    pocketTtsKVCacheLogger().info("KV cache prefilled to position " + std::to_string(position));
    return state;
}

std::vector<float> PocketTtsSynthesizer::readOutputFloats(const MLMultiArray &array, std::int64_t count,
                                                          const std::string &outputName) {
    // The size is tested before the read, so a short output is reported by name. A larger array is
    // accepted and `count` values are returned.
    if (array.count() < count) {
        throw PocketTTSError::processingFailed(outputName + " holds " + std::to_string(array.count()) +
                                               " values, expected at least " + std::to_string(count));
    }
    std::vector<float> values(static_cast<std::size_t>(count));
    array.readFloats(values);
    return values;
}

} // namespace sonvale
