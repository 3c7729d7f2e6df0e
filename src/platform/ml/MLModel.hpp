#pragma once

#include "platform/ml/Model.hpp"

#include <filesystem>
#include <memory>

namespace sonvale::platform::ml {

class CompiledFunction;

// A compiled ML-program folder (`.mlmodelc`) loaded for CPU execution. Loading parses the program,
// resolves every operation and materializes every weight once; a malformed or unsupported folder fails
// with an `MLModelError`. A loaded model is immutable, so predictions may run concurrently.
class MLModel : public Model {
public:
    static std::shared_ptr<MLModel> load(const std::filesystem::path& folder,
                                         const MLModelConfiguration& configuration = {});
    ~MLModel() override;

    const MLModelDescription& modelDescription() const override { return description_; }
    const MLModelConfiguration& configuration() const override { return configuration_; }
    std::unique_ptr<MLFeatureProvider> predict(const MLFeatureProvider& input, MLState* state,
                                               const MLPredictionOptions& options) const override;

private:
    MLModel(MLModelConfiguration configuration, MLModelDescription description,
            std::unique_ptr<CompiledFunction> function);

    MLModelConfiguration configuration_;
    MLModelDescription description_;
    std::unique_ptr<CompiledFunction> function_;
};

} // namespace sonvale::platform::ml
