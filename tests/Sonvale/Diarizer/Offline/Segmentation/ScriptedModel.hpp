/*
 * Provides a model fake that runs without a real network. Each prediction is first recorded with
 * its inputs and then answered by a caller-supplied script, which receives the inputs and the
 * index of the call. Tests read the record back through calls or shapesOf and build answers with
 * floats. The record is guarded by a mutex because predict is const and may be entered from
 * several threads.
 */
#pragma once

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/Model.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sonvale::testing {

// A model fake: answers each prediction with what a script returns and records every input it was given
// (names, shapes, values and storage) so tests can check what the engine sent.
class ScriptedModel : public platform::ml::Model {
public:
    using Arrays = std::map<std::string, platform::ml::MLMultiArray>;
    using Script = std::function<Arrays(const Arrays &inputs, std::size_t callIndex)>;

    // The inputs share storage with the caller's arrays, so their contents change if the caller
    // refills them, while values keeps what was sent. Use inputs to compare storage and values to
    // compare content.
    struct Call {
        std::size_t sequence;                             // order across every ScriptedModel of the test
        Arrays inputs;                                    // the arrays as passed (shared storage)
        std::map<std::string, std::vector<float>> values; // copies taken when the call was made
    };

    ScriptedModel(platform::ml::MLModelDescription description, Script script)
        : description_(std::move(description)), script_(std::move(script)) {}

    const platform::ml::MLModelDescription &modelDescription() const override { return description_; }

    std::unique_ptr<platform::ml::MLFeatureProvider> predict(const platform::ml::MLFeatureProvider &input,
                                                             platform::ml::MLState *,
                                                             const platform::ml::MLPredictionOptions &) const override {
        // The counter is never reset, so sequence numbers are for comparing order between models
        // and do not start at 0 in each test.
        Call call{nextSequence()++, {}, {}};
        for (const auto &name : input.featureNames()) {
            // Features that hold no array are left out of the record and of what the script sees.
            if (auto array = input.multiArray(name)) {
                call.inputs.emplace(name, *array);
                call.values.emplace(name, array->toFloats());
            }
        }
        std::size_t index;
        {
            // The index is the call's position in the record and is taken under the same lock as
            // the insertion, so no two calls share one. Recording comes before the script, so a
            // call whose script throws still counts.
            std::lock_guard lock(mutex_);
            index = calls_.size();
            calls_.push_back(call);
        }
        // The script runs after the lock is released, so it may itself call calls(), which would
        // deadlock on this non-recursive mutex. It gets the local copy, which a growing record
        // cannot move.
        return std::make_unique<platform::ml::MLDictionaryFeatureProvider>(script_(call.inputs, index));
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    std::vector<std::vector<std::int64_t>> shapesOf(const std::string &name) const {
        std::vector<std::vector<std::int64_t>> shapes;
        for (const auto &call : calls())
            shapes.push_back(call.inputs.at(name).shape());
        return shapes;
    }

    static platform::ml::MLFeatureDescription arrayFeature(const std::string &name, std::vector<std::int64_t> shape) {
        platform::ml::MLFeatureDescription feature;
        feature.name = name;
        feature.multiArrayConstraint = platform::ml::MLMultiArrayConstraint{std::move(shape), {}, {}};
        return feature;
    }

    static platform::ml::MLMultiArray
    floats(std::vector<std::int64_t> shape, const std::vector<float> &values,
           platform::ml::MLMultiArrayDataType type = platform::ml::MLMultiArrayDataType::float32) {
        platform::ml::MLMultiArray array(std::move(shape), type);
        // Fills by flat index in the order of values. There must be no more values than the shape
        // has elements.
        for (std::size_t i = 0; i < values.size(); ++i)
            array.setValue(static_cast<std::int64_t>(i), values[i]);
        return array;
    }

private:
    static std::atomic<std::size_t> &nextSequence() {
        // A local static gives all instances one counter.
        static std::atomic<std::size_t> sequence{0};
        return sequence;
    }

    platform::ml::MLModelDescription description_;
    Script script_;
    mutable std::mutex mutex_;
    mutable std::vector<Call> calls_;
};

} // namespace sonvale::testing
