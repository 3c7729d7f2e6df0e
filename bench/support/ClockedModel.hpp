/*
 * Decorates a model behind the same interface, so that code written for a plain model can be
 * measured unchanged and wrappers can nest. Each wrapper shares ownership of its inner model and
 * keeps its own count, while several may report to one clock.
 */
#pragma once

#include "platform/ml/Model.hpp"
#include "support/PredictionClock.hpp"

#include <atomic>
#include <memory>

namespace sonvale::bench {

// A model that reports each of its predictions to a clock, counts them, and otherwise behaves as the
// model it wraps.
class ClockedModel : public platform::ml::Model {
public:
    ClockedModel(std::shared_ptr<const platform::ml::Model> model, PredictionClock &clock)
        : model_(std::move(model)), clock_(clock) {}

    const platform::ml::MLModelDescription &modelDescription() const override;
    const platform::ml::MLModelConfiguration &configuration() const override;
    std::unique_ptr<platform::ml::MLFeatureProvider>
    predict(const platform::ml::MLFeatureProvider &input, platform::ml::MLState *state,
            const platform::ml::MLPredictionOptions &options) const override;
    void predictInto(const platform::ml::MLFeatureProvider &input, platform::ml::MLState *state,
                     const platform::ml::MLPredictionOptions &options,
                     platform::ml::MLDictionaryFeatureProvider &outputs) const override;

    std::size_t predictions() const { return predictions_; }
    void resetPredictions() { predictions_ = 0; }

private:
    std::shared_ptr<const platform::ml::Model> model_;
    // Borrowed, not owned: the clock must outlive this wrapper.
    PredictionClock &clock_;
    // Mutable because the predicting methods are const, atomic so that several threads may count
    // at once.
    mutable std::atomic<std::size_t> predictions_{0};
};

} // namespace sonvale::bench
