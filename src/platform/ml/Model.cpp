#include "platform/ml/Model.hpp"

#include "platform/ml/MLState.hpp"

namespace sonvale::platform::ml {

std::shared_ptr<MLState> Model::makeState() const {
    std::map<std::string, MLMultiArray> buffers;
    for (const auto &[name, description] : modelDescription().stateDescriptionsByName) {
        if (!description.multiArrayConstraint)
            continue;
        buffers.emplace(
            name, MLMultiArray(description.multiArrayConstraint->shape, description.multiArrayConstraint->dataType));
    }
    return std::make_shared<MLState>(std::move(buffers));
}

const MLModelConfiguration &Model::configuration() const {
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
