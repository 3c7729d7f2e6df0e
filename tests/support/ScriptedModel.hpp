#pragma once

#include "Sonvale/Shared/ZeroCopyFeatureProvider.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLState.hpp"
#include "platform/ml/Model.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sonvale::testing {

// A model double shared by every engine's tests: answers each prediction with what a script returns and
// records every input it was given (names, shapes, values and storage) so tests can check what the
// engine sent. A script either works on the arrays themselves or on copies of their values; a stateful
// script also gets the prediction's state. Like the runtime, it writes an output that has an output
// backing into the backing and returns the backing; set to reject backings, it fails every prediction
// that brings any (as a runtime does that cannot write into them). States come from the description's state buffers,
// or from a factory that may hand out strided or mistyped buffers.
class ScriptedModel : public platform::ml::Model {
public:
    using Arrays = std::map<std::string, platform::ml::MLMultiArray>;
    using Values = std::map<std::string, std::vector<float>>;
    using Features = ZeroCopyFeatureProvider::Features;
    using Script = std::function<Arrays(const Arrays &inputs, std::size_t callIndex)>;
    using ValueScript = std::function<Features(const Values &inputs, std::size_t callIndex)>;
    using StateScript =
        std::function<Arrays(const Arrays &inputs, std::size_t callIndex, platform::ml::MLState *state)>;
    using StateFactory = std::function<Arrays()>;

    struct Call {
        std::size_t sequence; // order across every ScriptedModel of the test
        Arrays inputs;        // the arrays as passed (shared storage)
        Values values;        // copies taken when the call was made
        Arrays backings;      // the output backings of the call's options
        platform::ml::MLState *state = nullptr;
        // Where each input and each backing lay (kept even when the arrays are not).
        std::map<std::string, const void *> inputMemory;
        std::map<std::string, const void *> backingMemory;
        const std::vector<float> &at(const std::string &name) const { return values.at(name); }
    };

    ScriptedModel(platform::ml::MLModelDescription description, Script script)
        : description_(std::move(description)), script_(std::move(script)) {}
    explicit ScriptedModel(ValueScript script, platform::ml::MLModelDescription description = {})
        : description_(std::move(description)), valueScript_(std::move(script)) {}
    ScriptedModel(platform::ml::MLModelDescription description, StateScript script, StateFactory states = {})
        : description_(std::move(description)), stateScript_(std::move(script)), stateFactory_(std::move(states)) {}

    std::shared_ptr<platform::ml::MLState> makeState() const override {
        if (!stateFactory_)
            return Model::makeState();
        return std::make_shared<platform::ml::MLState>(stateFactory_());
    }
    const platform::ml::MLModelConfiguration &configuration() const override { return configuration_; }
    // Calls keep their input arrays but no value copies (for tests that stream large caches many times).
    void setRecordsValues(bool records) { recordsValues_ = records; }
    // Calls keep no arrays, only where they lay: the caller stays the sole holder of what it passed, as
    // with the runtime, for code that writes in place only into arrays nobody else holds.
    void setKeepsArrays(bool keeps) { keepsArrays_ = keeps; }
    void setRejectsOutputBackings(bool rejects) { rejectsOutputBackings_ = rejects; }
    void setConfiguration(platform::ml::MLModelConfiguration configuration) {
        configuration_ = std::move(configuration);
    }

    const platform::ml::MLModelDescription &modelDescription() const override { return description_; }

    // The prediction with this call index throws `error` (after being recorded) instead of running the
    // script: a runtime failure in the middle of an engine's work.
    void failCall(std::size_t callIndex, std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        failures_[callIndex] = std::move(error);
    }

    // While held, every prediction is recorded and then waits for release: a test can stop an engine
    // inside a model call, see what else happens meanwhile, and let it go on.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        gate_.notify_all();
    }
    // Blocks until `count` predictions are waiting at the held gate.
    void waitUntilWaiting(std::size_t count) const {
        std::unique_lock lock(mutex_);
        gate_.wait(lock, [&] { return waiting_ >= count; });
    }

    std::unique_ptr<platform::ml::MLFeatureProvider>
    predict(const platform::ml::MLFeatureProvider &input, platform::ml::MLState *state,
            const platform::ml::MLPredictionOptions &options) const override {
        if (rejectsOutputBackings_ && !options.outputBackings.empty())
            throw platform::ml::MLModelError(platform::ml::MLModelErrorCode::generic,
                                             "output backings are not supported by this model");
        Call call{nextSequence()++, {}, {}, {}, state, {}, {}};
        for (const auto &[name, backing] : options.outputBackings) {
            call.backingMemory.emplace(name, backing.dataPointer());
            if (keepsArrays_)
                call.backings.emplace(name, backing);
        }
        Arrays inputs;
        for (const auto &name : input.featureNames()) {
            if (auto array = input.multiArray(name)) {
                call.inputMemory.emplace(name, array->dataPointer());
                inputs.emplace(name, *array);
                if (recordsValues_)
                    call.values.emplace(name, array->toFloats());
            }
        }
        if (keepsArrays_)
            call.inputs = inputs;
        std::size_t index;
        {
            std::unique_lock lock(mutex_);
            index = calls_.size();
            calls_.push_back(call);
            if (held_) {
                ++waiting_;
                gate_.notify_all();
                gate_.wait(lock, [&] { return !held_; });
                --waiting_;
            }
            if (const auto failure = failures_.find(index); failure != failures_.end())
                std::rethrow_exception(failure->second);
        }
        if (valueScript_) {
            Features features = valueScript_(call.values, index);
            for (auto &[name, value] : features)
                if (auto array = value.multiArrayValue())
                    value = platform::ml::MLFeatureValue(intoBacking(name, *array, options));
            return std::make_unique<ZeroCopyFeatureProvider>(std::move(features));
        }
        Arrays outputs = stateScript_ ? stateScript_(inputs, index, state) : script_(inputs, index);
        for (auto &[name, array] : outputs)
            array = intoBacking(name, array, options);
        return std::make_unique<platform::ml::MLDictionaryFeatureProvider>(outputs);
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

    // Every call's input shapes by name.
    std::vector<std::map<std::string, std::vector<std::int64_t>>> shapes() const {
        std::vector<std::map<std::string, std::vector<std::int64_t>>> shapes;
        for (const auto &call : calls()) {
            auto &byName = shapes.emplace_back();
            for (const auto &[name, array] : call.inputs)
                byName.emplace(name, array.shape());
        }
        return shapes;
    }

    static platform::ml::MLFeatureDescription arrayFeature(const std::string &name, std::vector<std::int64_t> shape) {
        platform::ml::MLFeatureDescription feature;
        feature.name = name;
        feature.multiArrayConstraint = platform::ml::MLMultiArrayConstraint{std::move(shape), {}, {}};
        return feature;
    }

    // A description of array features (float32 unless a type is given) and state buffers.
    struct Feature {
        std::string name;
        std::vector<std::int64_t> shape;
        platform::ml::MLMultiArrayDataType type = platform::ml::MLMultiArrayDataType::float32;
    };
    static platform::ml::MLModelDescription describe(const std::vector<Feature> &inputs,
                                                     const std::vector<Feature> &outputs,
                                                     const std::vector<Feature> &states = {}) {
        platform::ml::MLModelDescription description;
        const auto add = [](std::map<std::string, platform::ml::MLFeatureDescription> &into, const Feature &feature) {
            auto described = arrayFeature(feature.name, feature.shape);
            described.multiArrayConstraint->dataType = feature.type;
            into.insert_or_assign(feature.name, described);
        };
        for (const auto &feature : inputs) {
            add(description.inputDescriptionsByName, feature);
            description.inputNames.push_back(feature.name);
        }
        for (const auto &feature : outputs) {
            add(description.outputDescriptionsByName, feature);
            description.outputNames.push_back(feature.name);
        }
        for (const auto &feature : states)
            add(description.stateDescriptionsByName, feature);
        return description;
    }

    // An array whose elements sit at the given strides (padding between them left at zero).
    static platform::ml::MLMultiArray strided(std::vector<std::int64_t> shape, std::vector<std::int64_t> strides,
                                              const std::vector<float> &values,
                                              platform::ml::MLMultiArrayDataType type =
                                                  platform::ml::MLMultiArrayDataType::float32) {
        platform::ml::MLMultiArray array(std::move(shape), type, std::move(strides));
        for (std::size_t i = 0; i < values.size(); ++i)
            array.setValue(static_cast<std::int64_t>(i), values[i]);
        return array;
    }

    static platform::ml::MLMultiArray
    floats(std::vector<std::int64_t> shape, const std::vector<float> &values,
           platform::ml::MLMultiArrayDataType type = platform::ml::MLMultiArrayDataType::float32) {
        platform::ml::MLMultiArray array(std::move(shape), type);
        for (std::size_t i = 0; i < values.size(); ++i)
            array.setValue(static_cast<std::int64_t>(i), values[i]);
        return array;
    }

private:
    // The output's values written into its backing, which is returned in its place; the output itself
    // when it has none, or when the backing holds another number of elements (so that an engine's own
    // checks of malformed outputs can be reached).
    static platform::ml::MLMultiArray intoBacking(const std::string &name, const platform::ml::MLMultiArray &output,
                                                  const platform::ml::MLPredictionOptions &options) {
        const auto backing = options.outputBackings.find(name);
        if (backing == options.outputBackings.end())
            return output;
        platform::ml::MLMultiArray target = backing->second;
        if (target.count() != output.count())
            return output;
        const std::vector<float> values = output.toFloats();
        for (std::int64_t k = 0; k < output.count(); ++k)
            target.setValue(k, values[static_cast<std::size_t>(k)]);
        return target;
    }

    static std::atomic<std::size_t> &nextSequence() {
        static std::atomic<std::size_t> sequence{0};
        return sequence;
    }

    platform::ml::MLModelDescription description_;
    Script script_;
    ValueScript valueScript_;
    StateScript stateScript_;
    StateFactory stateFactory_;
    platform::ml::MLModelConfiguration configuration_;
    bool recordsValues_ = true;
    bool keepsArrays_ = true;
    bool rejectsOutputBackings_ = false;
    mutable std::mutex mutex_;
    mutable std::condition_variable gate_;
    bool held_ = false;
    mutable std::size_t waiting_ = 0;
    std::map<std::size_t, std::exception_ptr> failures_;
    mutable std::vector<Call> calls_;
};

// An array of the given shape and values.
inline platform::ml::MLMultiArray arrayOf(std::vector<std::int64_t> shape, const std::vector<float> &values,
                                          platform::ml::MLMultiArrayDataType type =
                                              platform::ml::MLMultiArrayDataType::float32) {
    return ScriptedModel::floats(std::move(shape), values, type);
}

} // namespace sonvale::testing
