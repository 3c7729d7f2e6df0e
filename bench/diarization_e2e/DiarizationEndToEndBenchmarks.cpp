// The whole offline diarization of ten minutes of two tone voices with models of the production sizes
// (random weights whose decisions follow the stand-ins, so the run handles realistic numbers of
// speakers and embeddings). Reported: the real-time factor and the time during which no model
// prediction was running (the diarizer's own work: audio handling, the window stream, clustering and
// reconstruction), in seconds and as a share of the audio's duration.
//
//     bench_diarization_e2e [--minutes=N]    (default 10)

#include "Sonvale/Diarizer/Offline/OfflineDiarizerManager.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "diarizer-standins/StandInRepository.hpp"
#include "diarizer-standins/ToneVoices.hpp"
#include "platform/ml/MLModel.hpp"
#include "support/ClockedModel.hpp"
#include "support/BenchmarkMain.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>

namespace {

using namespace sonvale;
using Clock = std::chrono::steady_clock;
namespace names = ModelNames::OfflineDiarizer;
using bench::ClockedModel;
using bench::PredictionClock;

double gMinutes = 10.0;

struct Fixture {
    std::filesystem::path folder;
    PredictionClock clock;
    std::optional<OfflineDiarizerModels> models;

    Fixture() {
        char pattern[] = "/tmp/diarization-e2e-XXXXXX";
        folder = ::mkdtemp(pattern);
        standins::writeRealSizeRepository(folder);
        platform::ml::MLModelConfiguration cpuOnly;
        cpuOnly.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
        const auto load = [&](std::string_view file, const platform::ml::MLModelConfiguration &configuration = {}) {
            return std::make_shared<ClockedModel>(
                platform::ml::MLModel::load(folder / std::string(file), configuration), clock);
        };
        models.emplace(load(names::segmentationFile), load(names::fbankFile, cpuOnly), load(names::embeddingFile),
                       load(names::pldaRhoFile), OfflineDiarizerModels::loadPLDAPsi(folder), 0.0);
    }
    ~Fixture() { std::filesystem::remove_all(folder); }
};

void BM_OfflineDiarizationRealSizeModels(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    Fixture fixture;
    const std::vector<float> audio = standins::renderConversationRounds(gMinutes, 8.0);
    const double audioSeconds = gMinutes * 60.0;
    std::size_t speakers = 0;
    double wall = 0, outside = 0;
    for (auto _ : state) {
        OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
        manager.initialize(*fixture.models);
        fixture.clock.reset();
        const auto start = Clock::now();
        const DiarizationResult result = manager.process(audio);
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        outside = wall - fixture.clock.busySeconds();
        std::set<std::string> labels;
        for (const auto &turn : result.segments())
            labels.insert(turn.speakerId());
        speakers = labels.size();
        state.SetIterationTime(wall);
    }
    state.counters["audio_s"] = audioSeconds;
    state.counters["rtf"] = wall / audioSeconds;
    state.counters["outside_predictions_s"] = outside;
    state.counters["outside_share_of_audio"] = outside / audioSeconds;
    state.counters["speakers"] = static_cast<double>(speakers);
}
BENCHMARK(BM_OfflineDiarizationRealSizeModels)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv, "--minutes=", [](double value) { gMinutes = value; });
}
