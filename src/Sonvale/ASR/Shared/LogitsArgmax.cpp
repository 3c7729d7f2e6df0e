#include "Sonvale/ASR/Shared/LogitsArgmax.hpp"

#include "Sonvale/ASR/Shared/ModelOutputReader.hpp"
#include "Sonvale/Shared/MLMultiArrayRuns.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <algorithm>

namespace sonvale::LogitsArgmax {
namespace ml = platform::ml;

namespace {

struct Best {
    float value = 0.0F;
    int index = 0;
    bool found = false;

    void scan(const float *values, std::int64_t count, std::int64_t stride, int firstIndex) {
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
    std::vector<int> ids;
    ids.reserve(static_cast<std::size_t>(count));
    std::vector<float> row;
    for (std::int64_t i = 0; i < count; ++i) {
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
        ids.push_back(best.index);
    }
    return ids;
}

} // namespace sonvale::LogitsArgmax
