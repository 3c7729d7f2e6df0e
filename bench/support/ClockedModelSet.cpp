/*
 * Puts two wrappers around each loaded model: the inner one feeds the bundle's own clock and
 * count, the outer one the clock shared by the whole set. Calling resetClocks before a run and a
 * report after it confines the figures to that run.
 */
#include "support/ClockedModelSet.hpp"

#include "platform/ml/MLModel.hpp"

#include <benchmark/benchmark.h>

namespace sonvale::bench {

std::shared_ptr<const platform::ml::Model>
ClockedModelSet::load(const std::filesystem::path &bundle, const platform::ml::MLModelConfiguration &configuration) {
    // Map nodes do not move, so the wrapper's reference to entry.clock survives later loads. A
    // second bundle with the same file name reuses this clock and replaces the model.
    Entry &entry = models[bundle.filename().string()];
    auto own = std::make_shared<ClockedModel>(platform::ml::MLModel::load(bundle, configuration), entry.clock);
    entry.model = own;
    return std::make_shared<ClockedModel>(own, all);
}

void ClockedModelSet::resetClocks() {
    all.reset();
    for (auto &[name, entry] : models) {
        entry.clock.reset();
        entry.model->resetPredictions();
    }
}

void ClockedModelSet::reportShareOfPeak(benchmark::State &state,
                                        const std::function<double(const std::string &)> &flopsOf, double peak) const {
    for (const auto &[bundle, entry] : models) {
        const double busy = entry.clock.busySeconds();
        if (busy <= 0)
            continue;
        // 4 predictions of 1e9 operations in 2 busy seconds give 2e9 per second, 0.5 of a peak of
        // 4e9.
        const double rate = static_cast<double>(entry.model->predictions()) * flopsOf(bundle) / busy;
        state.counters[bundle.substr(0, bundle.find('.')) + "_of_peak"] = rate / peak;
    }
}

void ClockedModelSet::reportSynthesis(benchmark::State &state, double wall, double outside, double audioSeconds,
                                      const std::function<double(const std::string &)> &flopsOf, double peak) const {
    state.counters["audio_s"] = audioSeconds;
    state.counters["rtf"] = wall / audioSeconds;
    state.counters["outside_predictions_share_of_audio"] = outside / audioSeconds;
    reportShareOfPeak(state, flopsOf, peak);
}

} // namespace sonvale::bench
