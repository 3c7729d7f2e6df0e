/*
 * Wraps a model so that its predictions are counted and timed while the description and
 * configuration are passed through. Both predict forms raise the count, open a ClockedPrediction
 * on the clock and call the wrapped model, which may itself be a ClockedModel; leaving the scope
 * ends the timing.
 */
#include "support/ClockedModel.hpp"

namespace sonvale::bench {

const platform::ml::MLModelDescription &ClockedModel::modelDescription() const {
    return model_->modelDescription();
}

const platform::ml::MLModelConfiguration &ClockedModel::configuration() const {
    return model_->configuration();
}

namespace {

// Reports the end of a prediction to the clock however the prediction ends.
struct ClockedPrediction {
    explicit ClockedPrediction(PredictionClock &clock) : clock_(clock) { clock_.begin(); }
    ~ClockedPrediction() { clock_.end(); }
    // A copy would call end() a second time for one begin().
    ClockedPrediction(const ClockedPrediction &) = delete;
    ClockedPrediction &operator=(const ClockedPrediction &) = delete;

private:
    PredictionClock &clock_;
};

} // namespace

std::unique_ptr<platform::ml::MLFeatureProvider>
ClockedModel::predict(const platform::ml::MLFeatureProvider &input, platform::ml::MLState *state,
                      const platform::ml::MLPredictionOptions &options) const {
    // Counted before the call, so a prediction that throws counts too.
    ++predictions_;
    const ClockedPrediction clocked(clock_);
    return model_->predict(input, state, options);
}

void ClockedModel::predictInto(const platform::ml::MLFeatureProvider &input, platform::ml::MLState *state,
                               const platform::ml::MLPredictionOptions &options,
                               platform::ml::MLDictionaryFeatureProvider &outputs) const {
    ++predictions_;
    const ClockedPrediction clocked(clock_);
    model_->predictInto(input, state, options, outputs);
}

} // namespace sonvale::bench
