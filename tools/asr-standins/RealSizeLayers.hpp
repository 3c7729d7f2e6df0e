#pragma once

#include "diarizer-standins/RealSizeModels.hpp"
#include "platform/ml/writer/ModelWriter.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sonvale::standins::asr {

// Random-weight transformer pieces of the production sizes, written into a model under fresh names
// ("rs0", "rs1" …), for speed measurements. Every layer of a stack may use the same weights (made
// once), which keeps the model files small while each layer still does all of its arithmetic.
class RealSizeLayers {
public:
    using Dims = platform::ml::writer::Dims;
    using Value = platform::ml::writer::Value;

    // `randomShare`: how much of the squashed random output smallShare keeps, small beside a stand-in's
    // own 0/1 signals and scores. Two helpers on one model need different name prefixes.
    RealSizeLayers(platform::ml::writer::ModelWriter &model, std::uint32_t seed, float randomShare = 0.01F,
                   std::string prefix = "rs")
        : model_(model), random_(seed), randomShare_(randomShare), prefix_(std::move(prefix)) {}

    std::string apply(const std::string &type, const std::vector<std::pair<std::string, Value>> &operands, Dims shape);
    // Uniform in ±1/√in.
    std::string weight(std::int64_t out, std::int64_t in);
    std::string filled(std::int64_t count, float value);
    std::string linear(const std::string &x, const std::string &w, Dims shape);
    std::string add(const std::string &x, const std::string &y, Dims shape);
    // Layer norm over the last axis, one gamma/beta pair per width.
    std::string norm(const std::string &x, std::int64_t width, Dims shape);
    // [1, T, heads × size] → [1, heads, T, size], and back.
    std::string split(const std::string &x, std::int64_t frames, std::int64_t heads, std::int64_t size);
    std::string merge(const std::string &x, std::int64_t frames, std::int64_t heads, std::int64_t size);
    // Scaled dot-product attention, with an additive mask unless `mask` is empty.
    std::string attend(const std::string &q, const std::string &k, const std::string &v, const std::string &mask,
                       Dims shape);
    // linear, gelu, linear.
    std::string feedForward(const std::string &x, const std::string &up, const std::string &down, std::int64_t frames,
                            std::int64_t width, std::int64_t inner);
    // tanh(x) × the random share, with the first `spared` channels zeroed.
    std::string smallShare(const std::string &x, std::int64_t spared, std::int64_t width, Dims shape);

private:
    platform::ml::writer::ModelWriter &model_;
    RandomWeights random_;
    float randomShare_;
    std::string prefix_;
    std::string nextName() { return prefix_ + std::to_string(counter_++); }
    std::map<std::int64_t, std::pair<std::string, std::string>> norms_;
    int counter_ = 0;
};

} // namespace sonvale::standins::asr
