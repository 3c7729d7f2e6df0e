#pragma once

#include "platform/ml/Model.hpp"

#include <filesystem>
#include <map>
#include <memory>

namespace sonvale::platform::ml {

class CompiledFunction;
class Tensor;
namespace mil {
struct MilType;
}

// A compiled ML-program folder (`.mlmodelc`) loaded for CPU execution. Loading parses the program,
// resolves every operation and materializes every weight once; a malformed or unsupported folder fails
// with an `MLModelError`. A loaded model is immutable, so predictions may run concurrently.
class MLModel : public Model {
public:
    static std::shared_ptr<MLModel> load(const std::filesystem::path &folder,
                                         const MLModelConfiguration &configuration = {});
    ~MLModel() override;

    // The location of the compiled model for `source`. A compiled folder is its own compiled form; a
    // package (.mlpackage, or any folder holding a package's Manifest.json) is compiled into a new
    // temporary folder, which the caller may move or delete; anything else fails with a clear
    // `MLModelError`.
    static std::filesystem::path compileModel(const std::filesystem::path &source);

    // Removes a model compileModel() compiled from a package, with the temporary folder around it; a
    // caller that moved the compiled folder elsewhere calls it to remove the emptied temporary folder.
    static void discardCompiledModel(const std::filesystem::path &compiled) noexcept;

    const MLModelDescription &modelDescription() const override { return description_; }
    const MLModelConfiguration &configuration() const override { return configuration_; }
    std::unique_ptr<MLFeatureProvider> predict(const MLFeatureProvider &input, MLState *state,
                                               const MLPredictionOptions &options) const override;
    void predictInto(const MLFeatureProvider &input, MLState *state, const MLPredictionOptions &options,
                     MLDictionaryFeatureProvider &outputs) const override;

private:
    MLModel(MLModelConfiguration configuration, MLModelDescription description,
            std::vector<std::unique_ptr<CompiledFunction>> stages);

    const mil::MilType &inputType(const std::string &name) const;
    std::map<std::string, Tensor> run(std::map<std::string, Tensor> values, std::map<std::string, MLMultiArray> *states,
                                      const std::map<std::string, MLMultiArray> *sinks = nullptr) const;
    // Hands each output over to `outputs`: its backing (written now unless the program filled it already)
    // or a new array. Throws before anything is handed over or written when a backing does not fit.
    void deliverOutputs(std::map<std::string, Tensor> &results, const std::map<std::string, MLMultiArray> &backings,
                        MLDictionaryFeatureProvider &outputs) const;

    MLModelConfiguration configuration_;
    MLModelDescription description_;
    // One function, or the stages of a pipeline run in order with values passed on by name.
    std::vector<std::unique_ptr<CompiledFunction>> stages_;
};

} // namespace sonvale::platform::ml
