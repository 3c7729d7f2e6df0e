/*
 * Builds the rest of the `Model` interface on two virtual calls, `modelDescription` and `predict`.
 * A subclass that implements just those two still gets states, kept output providers and batches.
 * Nothing is stored per model; the default configuration is one static object.
 */
#include "platform/ml/Model.hpp"

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLState.hpp"

namespace sonvale::platform::ml {

std::shared_ptr<MLState> Model::makeState() const {
    std::map<std::string, MLMultiArray> buffers;
    for (const auto &[name, description] : modelDescription().stateDescriptionsByName) {
        // Only states declared as multi-arrays get a buffer; a description without that constraint
        // has no shape to allocate from.
        if (!description.multiArrayConstraint)
            continue;
        buffers.emplace(
            name, MLMultiArray(description.multiArrayConstraint->shape, description.multiArrayConstraint->dataType));
    }
    return std::make_shared<MLState>(std::move(buffers));
}

void Model::predictInto(const MLFeatureProvider &input, MLState *state, const MLPredictionOptions &options,
                        MLDictionaryFeatureProvider &outputs) const {
    // The prediction finishes before `outputs` is touched, so a throw here changes nothing in it.
    const std::unique_ptr<MLFeatureProvider> result = predict(input, state, options);
    const std::set<std::string> names = result->featureNames();
    for (const auto &name : names)
        if (auto value = result->featureValue(name))
            outputs.set(name, std::move(*value));
    outputs.retain([&](const std::string &name) { return names.count(name) != 0; });
}

const MLModelConfiguration &Model::configuration() const {
    // Built on first use and kept until the program ends, so the returned reference stays valid.
    static const MLModelConfiguration defaults;
    return defaults;
}

std::vector<std::unique_ptr<MLFeatureProvider>> Model::predictions(const std::vector<const MLFeatureProvider *> &inputs,
                                                                   const MLPredictionOptions &options) const {
    std::vector<std::unique_ptr<MLFeatureProvider>> outputs;
    outputs.reserve(inputs.size());
    for (const MLFeatureProvider *input : inputs)
        outputs.push_back(predict(*input, nullptr, options));
    return outputs;
}

} // namespace sonvale::platform::ml
