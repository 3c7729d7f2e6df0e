#include "Sonvale/ASR/Shared/LogitsArgmax.hpp"

#include "Sonvale/ASR/Shared/ModelOutputReader.hpp"
#include "Sonvale/Shared/MLMultiArrayRuns.hpp"
#include "platform/math/ComputePool.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <algorithm>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sonvale::LogitsArgmax {
namespace ml = platform::ml;

namespace {

// The largest value of a contiguous run, NaN skipped; -infinity when the run holds nothing else. Four
// lanes at a time: a row of logits is tens of thousands of values.
float largestOf(const float *values, std::int64_t count) {
    float largest = -std::numeric_limits<float>::infinity();
    std::int64_t k = 0;
#if defined(__SSE2__)
    __m128 lanes = _mm_set1_ps(largest);
    for (; k + 4 <= count; k += 4)
        lanes = _mm_max_ps(_mm_loadu_ps(values + k), lanes); // a NaN in the first operand yields the second
    alignas(16) float lane[4];
    _mm_store_ps(lane, lanes);
    largest = std::max({lane[0], lane[1], lane[2], lane[3]});
#endif
    for (; k < count; ++k)
        if (values[k] > largest)
            largest = values[k];
    return largest;
}

struct Best {
    float value = 0.0F;
    int index = 0;
    bool found = false;

    // The same choice as `scan` with stride 1 (the first of the largest non-NaN values) in two quick
    // passes over a row that stays in the cache: the largest value, then where it first stands.
    void scanContiguous(const float *values, std::int64_t count, int firstIndex) {
        const float largest = largestOf(values, count);
        if (found && !(largest > value))
            return;
        const float *at = std::find(values, values + count, largest);
        if (at == values + count)
            return; // nothing but NaN
        value = largest;
        index = firstIndex + static_cast<int>(at - values);
        found = true;
    }

    void scan(const float *values, std::int64_t count, std::int64_t stride, int firstIndex) {
        if (stride == 1) {
            scanContiguous(values, count, firstIndex);
            return;
        }
        for (std::int64_t k = 0; k < count; ++k) {
            const float v = values[k * stride];
            if (!found ? v == v : v > value) {
                value = v;
                index = firstIndex + static_cast<int>(k);
                found = true;
            }
        }
    }
};

} // namespace

std::vector<int> argmaxPerFrame(const ml::MLMultiArray &logits, int frames) {
    const auto &shape = logits.shape();
    if (shape.size() < 3 || shape[0] < 1 || frames <= 0)
        return {};
    const std::int64_t count = std::min<std::int64_t>(frames, shape[1]);
    const std::int64_t vocabulary = shape[2];
    std::int64_t rowStep = vocabulary, elementStep = 1; // logical elements between frames and tokens
    for (std::size_t d = 3; d < shape.size(); ++d) {
        rowStep *= shape[d];
        elementStep *= shape[d];
    }
    // Frames are independent: whole rows go to the compute pool's threads.
    std::vector<int> ids(static_cast<std::size_t>(count));
    platform::math::ComputePool::shared().parallelFor(count, 64, [&](std::int64_t begin, std::int64_t end) {
        std::vector<float> row;
        for (std::int64_t i = begin; i < end; ++i) {
            Best best;
            if (logits.dataType() == ml::MLMultiArrayDataType::float32 && elementStep == 1) {
                forEachRun(logits, i * rowStep, i * rowStep + vocabulary, [&](const MLMultiArrayRun &run) {
                    best.scan(logits.data<const float>() + run.storageOffset, run.length, run.innerStride,
                              static_cast<int>(run.firstIndex - i * rowStep));
                });
            } else {
                row.resize(static_cast<std::size_t>(vocabulary));
                ModelOutputReader::read(logits, i * rowStep, vocabulary, elementStep, row.data());
                best.scan(row.data(), vocabulary, 1, 0);
            }
            ids[static_cast<std::size_t>(i)] = best.index;
        }
    });
    return ids;
}

} // namespace sonvale::LogitsArgmax
