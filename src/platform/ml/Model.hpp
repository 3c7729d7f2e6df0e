#pragma once

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/MLPredictionOptions.hpp"

#include <memory>
#include <vector>

namespace sonvale::platform::ml {

class MLDictionaryFeatureProvider;
class MLState;

// What engines need of a loaded model. `MLModel` runs real model files; tests implement `predict` and
// `modelDescription` to hand engines scripted fakes.
class Model {
public:
    virtual ~Model() = default;

    virtual const MLModelDescription &modelDescription() const = 0;
    // One prediction, with the state of a stateful model (null for a stateless one). Safe to call from
    // several threads at once.
    virtual std::unique_ptr<MLFeatureProvider> predict(const MLFeatureProvider &input, MLState *state,
                                                       const MLPredictionOptions &options) const = 0;
    // One prediction whose outputs are set into `outputs`, a provider the caller keeps from call to call:
    // each output replaces the value under its name, and values of other names are removed, so that the
    // provider holds this prediction's outputs alone. With a backing for every output (see
    // `MLPredictionOptions`) the provider receives the caller's own arrays, and `MLModel` makes no new
    // arrays, maps or providers for a steady caller whose shapes do not change. When the prediction fails,
    // `outputs` is left as it was (a backing may hold some of the new values, though). The default runs
    // `predict` and sets what it returns.
    virtual void predictInto(const MLFeatureProvider &input, MLState *state, const MLPredictionOptions &options,
                             MLDictionaryFeatureProvider &outputs) const;
    // A new zero-filled state for this model's state descriptions.
    virtual std::shared_ptr<MLState> makeState() const;
    virtual const MLModelConfiguration &configuration() const;

    std::unique_ptr<MLFeatureProvider> prediction(const MLFeatureProvider &input,
                                                  const MLPredictionOptions &options = {}) const {
        return predict(input, nullptr, options);
    }
    std::unique_ptr<MLFeatureProvider> prediction(const MLFeatureProvider &input, MLState &state,
                                                  const MLPredictionOptions &options = {}) const {
        return predict(input, &state, options);
    }
    // One prediction per input, in order; the first failure is thrown.
    std::vector<std::unique_ptr<MLFeatureProvider>> predictions(const std::vector<const MLFeatureProvider *> &inputs,
                                                                const MLPredictionOptions &options = {}) const;
};

} // namespace sonvale::platform::ml
