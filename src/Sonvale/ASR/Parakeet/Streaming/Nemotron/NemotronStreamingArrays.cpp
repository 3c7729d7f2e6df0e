/*
 * Moves mel frames, encoder steps and decoder outputs between model arrays of different layouts,
 * and picks the best-scoring index from logits. Inputs are checked for rank, element type and time
 * index before a shared line copy reads one row or column through the source's strides into dense
 * Float32 memory. The mel functions form a loop: the tail kept from one chunk is placed in front
 * of the next. The fill functions write into a caller's buffer, and the extract functions allocate
 * one and delegate to them.
 */
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingArrays.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace sonvale {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Must run before shape()[1] or shape()[2] is read. A first axis longer than 1 passes too, but the
// copies read just its element 0.
void requireRank3(const MLMultiArray &array, const char *what) {
    if (array.rank() != 3 || array.shape()[0] < 1)
        throw ASRError::processingFailed(std::string(what) + " must have shape [1, n, m], got " + array.description());
}

void requireFloat(const MLMultiArray &array, const char *what) {
    const auto type = array.dataType();
    if (type != MLMultiArrayDataType::float32 && type != MLMultiArrayDataType::float16)
        throw ASRError::processingFailed(std::string(what) + " must hold Float32 or Float16 values, got " +
                                         platform::ml::dataTypeName(type));
}

// `count` values of row `fixed` (axis 1) or column `fixed` (axis 2) of a rank-3 source into `target`.
// Float32 is read straight through the strides, Float16 widened element by element.
void copyLine(float *target, std::int64_t count, const MLMultiArray &source, std::int64_t fixedAxis,
              std::int64_t fixed) {
    // Strides count elements, not bytes. For a dense [1, 4, 3] array they are 12, 3 and 1: row 2
    // starts at 6 and steps by 1, column 2 starts at 2 and steps by 3.
    const auto &strides = source.strides();
    const std::int64_t varyingAxis = fixedAxis == 1 ? 2 : 1;
    if (source.dataType() == MLMultiArrayDataType::float32) {
        const float *base = source.data<float>() + fixed * strides[fixedAxis];
        const std::int64_t step = strides[varyingAxis];
        for (std::int64_t k = 0; k < count; ++k)
            target[k] = base[k * step];
        return;
    }
    // Axis 0 stays at 0, one axis is pinned and the other runs with k.
    std::array<std::int64_t, 3> index{0, 0, 0};
    index[fixedAxis] = fixed;
    for (std::int64_t k = 0; k < count; ++k) {
        index[varyingAxis] = k;
        target[k] = static_cast<float>(source.value(index));
    }
}

// Contiguity is required because copyLine writes its target without strides. Only the element
// count is compared, not the shape, and elements past `count` in a larger buffer keep their old
// values.
float *denseFloatsFor(MLMultiArray &into, std::int64_t count, const char *what) {
    if (into.dataType() != MLMultiArrayDataType::float32 || !into.isContiguous() || into.count() < count)
        throw ASRError::processingFailed(std::string(what) + " buffer cannot take " + std::to_string(count) +
                                         " Float32 values: " + into.description());
    return into.data<float>();
}

// Needed before a copy, because the Float32 path of copyLine does pointer arithmetic with no
// bounds check of its own.
void requireTimeIndex(const MLMultiArray &source, std::int64_t axis, std::int64_t timeIndex, const char *what) {
    if (timeIndex < 0 || timeIndex >= source.shape()[static_cast<std::size_t>(axis)])
        throw ASRError::processingFailed(std::string(what) + " has no time step " + std::to_string(timeIndex));
}

// Frames [from, from + count) of every bin of a [1, bins, T] mel into `target` (row width `width`) at
// column `at`.
void copyFrames(float *target, std::int64_t width, std::int64_t bins, std::int64_t at, const MLMultiArray &mel,
                std::int64_t from, std::int64_t count) {
    // Scratch for one full line of the source, since copyLine starts at frame 0. The wanted span
    // is then cut out of it, so from + count must not exceed the mel's frame count.
    std::vector<float> row(static_cast<std::size_t>(std::max<std::int64_t>(mel.shape()[2], 0)));
    for (std::int64_t m = 0; m < bins; ++m) {
        copyLine(row.data(), mel.shape()[2], mel, 1, m);
        // Each bin fills one row of the target. With a width of 121 and column 9, bin 2 starts at
        // 2 * 121 + 9 = 251.
        std::copy_n(row.begin() + from, count, target + m * width + at);
    }
}

} // namespace

MLMultiArray NemotronStreamingArrays::prependMelCache(const std::optional<MLMultiArray> &melCache,
                                                      const MLMultiArray &chunkMel, const MelSizes &sizes) {
    // Checked before anything is allocated: the sizes become array dimensions, and total minus
    // carried becomes a copy length that must not be negative.
    if (sizes.melFeatures < 0 || sizes.preEncodeCache < 0 || sizes.totalMelFrames < sizes.preEncodeCache)
        throw ASRError::processingFailed("Invalid mel sizes: " + std::to_string(sizes.melFeatures) + " bins, " +
                                         std::to_string(sizes.preEncodeCache) + " carried of " +
                                         std::to_string(sizes.totalMelFrames) + " frames");
    requireRank3(chunkMel, "Chunk mel");
    requireFloat(chunkMel, "Chunk mel");
    const std::int64_t bins = sizes.melFeatures, total = sizes.totalMelFrames, carried = sizes.preEncodeCache;
    MLMultiArray input({1, bins, total}, MLMultiArrayDataType::float32);
    float *target = input.data<float>();
    if (melCache) {
        requireRank3(*melCache, "Mel cache");
        requireFloat(*melCache, "Mel cache");
        const std::int64_t cached = std::min(melCache->shape()[2], carried);
        copyFrames(target, total, std::min(bins, melCache->shape()[1]), 0, *melCache, 0, cached);
    }
    // New frames start at column `carried` whether or not there is a cache, so their position is
    // the same for every chunk. With 121 total and 9 carried, at most 112 are copied and the rest
    // of a longer chunk is left out.
    const std::int64_t fresh = std::min(total - carried, chunkMel.shape()[2]);
    copyFrames(target, total, std::min(bins, chunkMel.shape()[1]), carried, chunkMel, 0, fresh);
    return input;
}

MLMultiArray NemotronStreamingArrays::extractMelCache(const MLMultiArray &chunkMel, std::int64_t preEncodeCache) {
    requireRank3(chunkMel, "Chunk mel");
    requireFloat(chunkMel, "Chunk mel");
    const std::int64_t bins = chunkMel.shape()[1], frames = chunkMel.shape()[2];
    // A chunk shorter than the requested cache gives all its frames, so the result can be narrower
    // than preEncodeCache. With 112 frames and 9 requested, the copy starts at frame 103.
    const std::int64_t kept = std::clamp<std::int64_t>(preEncodeCache, 0, frames);
    MLMultiArray cache({1, bins, kept}, MLMultiArrayDataType::float32);
    copyFrames(cache.data<float>(), kept, bins, 0, chunkMel, frames - kept, kept);
    return cache;
}

void NemotronStreamingArrays::fillEncoderStep(MLMultiArray &into, const MLMultiArray &encoded, std::int64_t timeIndex) {
    requireRank3(encoded, "Encoder output");
    requireFloat(encoded, "Encoder output");
    requireTimeIndex(encoded, 2, timeIndex, "Encoder output");
    // Time lies on axis 2 here, so one step is a column with one value for each position on axis
    // 1.
    const std::int64_t depth = encoded.shape()[1];
    copyLine(denseFloatsFor(into, depth, "Encoder step"), depth, encoded, 2, timeIndex);
}

MLMultiArray NemotronStreamingArrays::extractEncoderStep(const MLMultiArray &encoded, std::int64_t timeIndex) {
    // The rank is checked here as well because the allocation below reads shape()[1] before
    // fillEncoderStep makes its own checks.
    requireRank3(encoded, "Encoder output");
    MLMultiArray step({1, encoded.shape()[1], 1}, MLMultiArrayDataType::float32);
    fillEncoderStep(step, encoded, timeIndex);
    return step;
}

void NemotronStreamingArrays::fillEncoderProjStep(MLMultiArray &into, const MLMultiArray &encoderProj,
                                                  std::int64_t timeIndex) {
    requireRank3(encoderProj, "Encoder projection");
    requireFloat(encoderProj, "Encoder projection");
    requireTimeIndex(encoderProj, 1, timeIndex, "Encoder projection");
    // The projection has time on axis 1, unlike the encoder output, so one step is a row along
    // axis 2.
    const std::int64_t width = encoderProj.shape()[2];
    copyLine(denseFloatsFor(into, width, "Projection step"), width, encoderProj, 1, timeIndex);
}

MLMultiArray NemotronStreamingArrays::extractEncoderProjStep(const MLMultiArray &encoderProj, std::int64_t timeIndex) {
    requireRank3(encoderProj, "Encoder projection");
    MLMultiArray step({1, 1, encoderProj.shape()[2]}, MLMultiArrayDataType::float32);
    fillEncoderProjStep(step, encoderProj, timeIndex);
    return step;
}

MLMultiArray NemotronStreamingArrays::sliceDecoderOutput(const MLMultiArray &decoderOut) {
    requireRank3(decoderOut, "Decoder output");
    requireFloat(decoderOut, "Decoder output");
    // Asking for step 0 rejects an output with an empty time axis. Any later steps are ignored.
    requireTimeIndex(decoderOut, 2, 0, "Decoder output");
    const std::int64_t width = decoderOut.shape()[1];
    MLMultiArray slice({1, width, 1}, MLMultiArrayDataType::float32);
    copyLine(slice.data<float>(), width, decoderOut, 2, 0);
    return slice;
}

std::int64_t NemotronStreamingArrays::argmax(const MLMultiArray &logits) {
    requireFloat(logits, "Logits");
    // On an empty range max_element returns the end, which would come out as index 0 and look like
    // a real result.
    if (logits.count() < 1)
        throw ASRError::processingFailed("Logits are empty");
    std::vector<float> scores(static_cast<std::size_t>(logits.count()));
    logits.readFloats(scores);
    // The index counts over all elements, whatever the array's rank. Of several equal maxima the
    // first wins, so a tie goes to the lowest index.
    return std::max_element(scores.begin(), scores.end()) - scores.begin();
}

} // namespace sonvale
