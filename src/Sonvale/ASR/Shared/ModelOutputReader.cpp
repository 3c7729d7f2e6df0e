/*
 * Copies tensor elements into plain float buffers, translating logical indices into storage
 * positions. Consecutive elements are taken run by run, with bulk paths for dense Float32 and
 * Float16 runs; stepped reads, strided runs and the other types go through a per-element
 * conversion. The caller supplies an output buffer with room for the whole count.
 */
#include "Sonvale/ASR/Shared/ModelOutputReader.hpp"

#include "Sonvale/Shared/MLMultiArrayRuns.hpp"
#include "platform/ml/Float16.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <cstring>

namespace sonvale::ModelOutputReader {
namespace ml = platform::ml;

namespace {

float elementAt(const ml::MLMultiArray &array, std::int64_t storage) {
    switch (array.dataType()) {
    case ml::MLMultiArrayDataType::float32:
        return array.data<const float>()[storage];
    case ml::MLMultiArrayDataType::float16:
        return ml::halfToFloat(array.data<const std::uint16_t>()[storage]);
    case ml::MLMultiArrayDataType::float64:
        return static_cast<float>(array.data<const double>()[storage]);
    case ml::MLMultiArrayDataType::int32:
        // Integers beyond 2^24 may round: 16777217 becomes 16777216.
        return static_cast<float>(array.data<const std::int32_t>()[storage]);
    case ml::MLMultiArrayDataType::int8:
        return static_cast<float>(array.data<const std::int8_t>()[storage]);
    }
    // Reached only by a type value outside the cases above, since each of them returns.
    return 0.0F;
}

void readRun(const ml::MLMultiArray &array, const MLMultiArrayRun &run, float *out) {
    // The bulk paths need adjacent elements; with a wider inner stride they would copy values that
    // belong to other indices.
    if (run.innerStride == 1 && array.dataType() == ml::MLMultiArrayDataType::float32) {
        std::memcpy(out, array.data<const float>() + run.storageOffset,
                    static_cast<std::size_t>(run.length) * sizeof(float));
        return;
    }
    if (run.innerStride == 1 && array.dataType() == ml::MLMultiArrayDataType::float16) {
        ml::halfToFloat(array.data<const std::uint16_t>() + run.storageOffset, out,
                        static_cast<std::size_t>(run.length));
        return;
    }
    for (std::int64_t k = 0; k < run.length; ++k)
        out[k] = elementAt(array, run.storageOffset + k * run.innerStride);
}

} // namespace

void read(const ml::MLMultiArray &array, std::int64_t first, std::int64_t count, std::int64_t step, float *out) {
    if (count <= 0)
        return;
    if (step == 1) {
        // A run's first index is logical, so subtracting `first` gives its place in `out`: reading
        // from 100, a run that begins at 160 lands at offset 60.
        forEachRun(array, first, first + count,
                   [&](const MLMultiArrayRun &run) { readRun(array, run, out + (run.firstIndex - first)); });
        return;
    }
    // Stepped indices are mapped to storage one by one: first 5, step 3 and count 3 read elements
    // 5, 8 and 11.
    for (std::int64_t k = 0; k < count; ++k)
        out[k] = elementAt(array, array.storageOffset(first + k * step));
}

std::vector<float> readAll(const ml::MLMultiArray &array) {
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    // For an empty array the count is 0 and the read returns before touching the pointer.
    read(array, 0, array.count(), 1, values.data());
    return values;
}

std::string shapeText(const ml::MLMultiArray &array) {
    std::string text = "[";
    for (std::size_t d = 0; d < array.shape().size(); ++d)
        text += (d == 0 ? "" : ", ") + std::to_string(array.shape()[d]);
    return text + "]";
}

} // namespace sonvale::ModelOutputReader
