// Varnel synthesis with random-weight models of the sizes the stand-in tool states, for 30 s of speech:
// two chunks of 200 ids (what a sentence of about 200 phoneme symbols gives), each token taking three
// frames (75 ms), so 600 frames and 15 s a chunk. Reported: the real-time factor on all cores, the wall
// time outside predictions as a share of the audio's duration (frame counts, expansion, noise, array
// copies), and each model's FLOP rate as a fraction of the sgemm peak.
//
//     bench_varnel [--chunks=N]    (chunks of 15 s, default 2)

#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/TTS/Varnel/Assets/VarnelModelStore.hpp"
#include "Sonvale/TTS/Varnel/Pipeline/VarnelSynthesizer.hpp"
#include "Sonvale/TTS/Varnel/VarnelConstants.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "support/BenchmarkMain.hpp"
#include "support/ClockedModelSet.hpp"
#include "support/SgemmPeak.hpp"
#include "tts-standins/VarnelStandIns.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using namespace sonvale;
using Clock = std::chrono::steady_clock;
using Size = ttsstandins::VarnelRealSize;

constexpr std::int64_t kChunkTokens = 200;
std::int64_t gChunks = 2;

struct Fixture : bench::ClockedModelSet {
    std::filesystem::path folder;
    ttsstandins::VarnelRealSizeFlops flops;
    std::unique_ptr<VarnelModelStore> store;

    Fixture() {
        char pattern[] = "/tmp/varnel-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        flops = ttsstandins::writeVarnelRealSizeVariant(folder / Repo(Repo::varnelFp32).folderName());
        const auto loader = [this](const std::filesystem::path &bundle,
                                   const platform::ml::MLModelConfiguration &configuration) {
            return load(bundle, configuration);
        };
        // Every file is in place: the store must not reach for the network.
        ModelHub::setOfflineMode(true);
        store = std::make_unique<VarnelModelStore>(VarnelVariant::fp32, folder, platform::ml::MLComputeUnits::cpuOnly,
                                                   loader);
        store->loadIfNeeded();
    }
    ~Fixture() {
        store.reset();
        std::filesystem::remove_all(folder);
    }

    double flopsOf(const std::string &bundle) const {
        if (bundle.starts_with("VarnelText"))
            return flops.textPerToken * kChunkTokens;
        if (bundle.starts_with("VarnelAcoustic"))
            return flops.acousticPerFrame * kChunkTokens * Size::framesPerToken;
        return 0;
    }
};

// The pad id, symbol ids 16 … 63 in turn, the pad id.
std::vector<std::int32_t> chunkIds() {
    std::vector<std::int32_t> ids(static_cast<std::size_t>(kChunkTokens));
    for (std::size_t k = 1; k + 1 < ids.size(); ++k)
        ids[k] = static_cast<std::int32_t>(16 + k % 48);
    return ids;
}

void BM_VarnelRealSize(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    Fixture fixture;
    const double peak = bench::sgemmPeakFlops();
    const auto models = fixture.store->models();
    const auto ids = chunkIds();
    VarnelSynthesizer::synthesize(ids, 1.0F, 1, *models.text, *models.acoustic); // warms the caches

    double wall = 0, outside = 0, audioSeconds = 0;
    for (auto _ : state) {
        fixture.resetClocks();
        const auto start = Clock::now();
        std::vector<float> speech;
        for (std::int64_t chunk = 0; chunk < gChunks; ++chunk) {
            const auto samples = VarnelSynthesizer::synthesize(ids, 1.0F, static_cast<std::uint64_t>(chunk + 2),
                                                               *models.text, *models.acoustic);
            speech.insert(speech.end(), samples.begin(), samples.end());
        }
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        outside = wall - fixture.all.busySeconds();
        audioSeconds = static_cast<double>(speech.size()) / VarnelConstants::sampleRate;
        state.SetIterationTime(wall);
    }
    state.counters["chunks"] = static_cast<double>(gChunks);
    fixture.reportSynthesis(
        state, wall, outside, audioSeconds, [&](const std::string &bundle) { return fixture.flopsOf(bundle); }, peak);
}
BENCHMARK(BM_VarnelRealSize)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv,
                                         "--chunks=", [](double value) { gChunks = static_cast<std::int64_t>(value); });
}
