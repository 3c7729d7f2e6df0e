#include "support/ClockedModel.hpp"

namespace sonvale::bench {

const platform::ml::MLModelDescription &ClockedModel::modelDescription() const { return model_->modelDescription(); }

const platform::ml::MLModelConfiguration &ClockedModel::configuration() const { return model_->configuration(); }

std::unique_ptr<platform::ml::MLFeatureProvider>
ClockedModel::predict(const platform::ml::MLFeatureProvider &input, platform::ml::MLState *state,
                      const platform::ml::MLPredictionOptions &options) const {
    ++predictions_;
    clock_.begin();
    struct End {
        PredictionClock &clock;
        ~End() { clock.end(); }
    } end{clock_};
    return model_->predict(input, state, options);
}

} // namespace sonvale::bench
