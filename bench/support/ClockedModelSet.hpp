#pragma once

#include "support/ClockedModel.hpp"
#include "support/PredictionClock.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace benchmark {
class State;
}

namespace sonvale::platform::ml {
struct MLModelConfiguration;
}

namespace sonvale::bench {

// The models an engine loads, each clocked on its own (by bundle file name) and all together in `all`.
struct ClockedModelSet {
    struct Entry {
        PredictionClock clock;
        std::shared_ptr<ClockedModel> model;
    };

    PredictionClock all;
    std::map<std::string, Entry> models;

    // Loads a compiled bundle with the runtime; fits an engine's model loader.
    std::shared_ptr<const platform::ml::Model> load(const std::filesystem::path &bundle,
                                                    const platform::ml::MLModelConfiguration &configuration);
    void resetClocks();
    // Reports "<bundle name>_of_peak": each model's FLOP rate over its predictions against `peak`, for the
    // models that predicted.
    void reportShareOfPeak(benchmark::State &state, const std::function<double(const std::string &)> &flopsOf,
                           double peak) const;
    // Reports a synthesis of `audioSeconds` of audio that took `wall` seconds, `outside` of them outside
    // the predictions: "audio_s", "rtf", "outside_predictions_share_of_audio" and each model's share of
    // the peak.
    void reportSynthesis(benchmark::State &state, double wall, double outside, double audioSeconds,
                         const std::function<double(const std::string &)> &flopsOf, double peak) const;
};

} // namespace sonvale::bench
