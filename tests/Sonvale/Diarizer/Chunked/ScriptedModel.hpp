/*
 * Lets a test's own function play the part of a model behind the platform's Model interface. Each
 * prediction flattens the input arrays to floats, logs them with their shapes under the next call
 * number, then passes the floats and that number to the script, whose features become the result.
 * One mutex guards the log, which predictions and the readers share.
 */
#pragma once

#include "Sonvale/Shared/ZeroCopyFeatureProvider.hpp"
#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/Model.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonvale::testing {

// A model whose outputs a test computes from the inputs; every input array is kept as a copy of its
// values so a test can inspect what the engine handed over.
class ScriptedModel : public platform::ml::Model {
public:
    using Inputs = std::map<std::string, std::vector<float>>;
    using Outputs = ZeroCopyFeatureProvider::Features;
    using Script = std::function<Outputs(const Inputs &inputs, std::size_t call)>;

    explicit ScriptedModel(Script script, platform::ml::MLModelDescription description = {})
        : script_(std::move(script)), description_(std::move(description)) {}

    const platform::ml::MLModelDescription &modelDescription() const override { return description_; }

    std::unique_ptr<platform::ml::MLFeatureProvider> predict(const platform::ml::MLFeatureProvider &input,
                                                             platform::ml::MLState *,
                                                             const platform::ml::MLPredictionOptions &) const override {
        Inputs values;
        std::map<std::string, std::vector<std::int64_t>> shapes;
        for (const auto &name : input.featureNames()) {
            const auto array = input.multiArray(name);
            values[name] = array->toFloats();
            shapes[name] = array->shape();
        }
        std::size_t call = 0;
        {
            // The number and both records are taken under one lock, so entry i of calls_ and of
            // shapes_ belongs to the call that the script sees as i, counted from 0.
            std::lock_guard lock(mutex_);
            call = calls_.size();
            calls_.push_back(values);
            shapes_.push_back(shapes);
        }
        // Runs with the lock released, so a script may read calls() without a deadlock and finds
        // its own call already logged. Concurrent predictions can overlap here, so state that a
        // script shares needs its own lock.
        return std::make_unique<ZeroCopyFeatureProvider>(script_(values, call));
    }

    std::vector<Inputs> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::map<std::string, std::vector<std::int64_t>>> shapes() const {
        std::lock_guard lock(mutex_);
        return shapes_;
    }

private:
    Script script_;
    platform::ml::MLModelDescription description_;
    // Mutable, like the log it guards, because predict is const.
    mutable std::mutex mutex_;
    mutable std::vector<Inputs> calls_;
    mutable std::vector<std::map<std::string, std::vector<std::int64_t>>> shapes_;
};

// An array of the given shape and values.
inline platform::ml::MLMultiArray arrayOf(std::vector<std::int64_t> shape, const std::vector<float> &values,
                                          platform::ml::MLMultiArrayDataType type =
                                              platform::ml::MLMultiArrayDataType::float32) {
    platform::ml::MLMultiArray array(std::move(shape), type);
    // Fills by flat index, so values may hold at most as many entries as the shape has elements,
    // such as 6 for {2, 3}.
    for (std::size_t index = 0; index < values.size(); ++index)
        array.setValue(static_cast<std::int64_t>(index), values[index]);
    return array;
}

} // namespace sonvale::testing
