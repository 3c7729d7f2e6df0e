/*
 * Measures speech synthesis split by model stage. clocked has to wrap a stage's model before the
 * engine uses it; predictions then run through two wrappers, one feeding the stage's clock and one
 * the shared clock. runChatterboxSynthesis resets them before each timed run and afterwards turns
 * busy times and prediction counts into counters.
 */
#include "support/ChatterboxStageClocks.hpp"

#include "support/SgemmPeak.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

namespace sonvale::bench {

std::shared_ptr<const platform::ml::Model>
ChatterboxStageClocks::clocked(std::shared_ptr<const platform::ml::Model> model, Stage &stage) {
    // The inner wrapper stays in the stage, where its count is read later; the caller gets the
    // outer one, so a prediction starts `all` first and then the stage's clock.
    stage.model = std::make_shared<ClockedModel>(std::move(model), stage.clock);
    return std::make_shared<ClockedModel>(stage.model, all);
}

void ChatterboxStageClocks::resetClocks() {
    all.reset();
    for (Stage *stage : {&prefill, &decode, &flow, &vocoder}) {
        stage->clock.reset();
        if (stage->model)
            stage->model->resetPredictions();
    }
}

void runChatterboxSynthesis(benchmark::State &state, ChatterboxStageClocks &clocks,
                            const std::function<std::size_t()> &speak) {
    using Clock = std::chrono::steady_clock;
    const double peak = sgemmPeakFlops();
    speak(); // warms the caches and the compute pool

    double wall = 0, outside = 0, audioSeconds = 0;
    for (auto _ : state) {
        clocks.resetClocks();
        const auto start = Clock::now();
        const std::size_t samples = speak();
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        outside = wall - clocks.all.busySeconds();
        audioSeconds = static_cast<double>(samples) / 24000.0;
        state.SetIterationTime(wall);
    }
    state.counters["threads"] = static_cast<double>(std::thread::hardware_concurrency());
    state.counters["audio_s"] = audioSeconds;
    state.counters["rtf"] = wall / audioSeconds;
    state.counters["outside_predictions_s"] = outside;
    state.counters["outside_predictions_share_of_audio"] = outside / audioSeconds;
    // Needs a clocked decode stage; the other three may be absent.
    const auto steps = static_cast<double>(clocks.decode.model->predictions());
    state.counters["decode_steps"] = steps;
    // 500 steps in 10 s give 20 ms; max keeps zero steps from dividing by zero.
    state.counters["decode_step_ms"] = 1000.0 * clocks.decode.clock.busySeconds() / std::max(steps, 1.0);
    for (const auto &[name, stage] : {std::pair{"prefill", &clocks.prefill}, std::pair{"decode", &clocks.decode},
                                      std::pair{"flow", &clocks.flow}, std::pair{"vocoder", &clocks.vocoder}}) {
        if (!stage->model)
            continue;
        const double busy = stage->clock.busySeconds();
        state.counters[std::string(name) + "_s"] = busy;
        // 100 predictions of 2 GFLOP in 4 s are 50 GFLOP/s, 0.25 of a 200 GFLOP/s peak. A stage
        // with no busy time gets no such counter.
        if (busy > 0)
            state.counters[std::string(name) + "_of_peak"] =
                static_cast<double>(stage->model->predictions()) * stage->flops / busy / peak;
    }
}

} // namespace sonvale::bench
