// The Paraformer recognizer with models of the production sizes and random weights (tools/asr-standins): a
// 50-layer 512-wide encoder and a 16-layer decoder over 8404 tokens, whose decisions follow the tone words.
// Ten minutes of tone words go through transcribe in 30-s recordings (512-frame bucket). Reported: the
// real-time factor (the runtime using every core), the time outside model predictions as a share of the
// audio's duration, the encoder's and decoder's FLOP rates against the sgemm peak measured in the run, and
// the per-frame argmax over 1800 × 8404 logits against one encoder prediction.
//
//     bench_paraformer [--minutes=N]    (audio length, default 10)

#include "Sonvale/ASR/Paraformer/ParaformerManager.hpp"
#include "Sonvale/ASR/Shared/LogitsArgmax.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "asr-standins/ParaformerStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "support/BenchmarkMain.hpp"
#include "support/ClockedModel.hpp"
#include "support/RecognitionRun.hpp"
#include "support/SgemmPeak.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace sonvale;
namespace asr = standins::asr;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double gMinutes = 10;
constexpr std::size_t kRecordingSamples = 30 * 16000;

struct RealSizeSet {
    fs::path folder;
    bench::PredictionClock all, encoderOnly, decoderOnly, other;
    std::shared_ptr<bench::ClockedModel> encoder, decoder;
    std::unique_ptr<ParaformerManager> manager;

    RealSizeSet() {
        char pattern[] = "/tmp/paraformer-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        asr::writeParaformerRepository(folder, true);
        const auto loader = [this](const fs::path &bundle, const platform::ml::MLModelConfiguration &configuration) {
            const std::string name = bundle.stem().string();
            auto &clock = name == "ParaformerEncoder" ? encoderOnly : name == "ParaformerDecoder" ? decoderOnly : other;
            auto inner =
                std::make_shared<bench::ClockedModel>(platform::ml::MLModel::load(bundle, configuration), clock);
            if (name == "ParaformerEncoder")
                encoder = inner;
            if (name == "ParaformerDecoder")
                decoder = inner;
            return std::make_shared<bench::ClockedModel>(inner, all);
        };
        manager =
            std::make_unique<ParaformerManager>(ParaformerModels::load(folder, ParaformerPrecision::fp16, loader));
    }
    ~RealSizeSet() { fs::remove_all(folder); }
};

void BM_ParaformerRecordings(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    RealSizeSet set;
    const std::vector<float> audio = asr::renderAperiodicToneWordSpeech(gMinutes);
    const std::vector<std::vector<float>> recordings = bench::splitIntoRecordings(audio, kRecordingSamples);
    const double audioSeconds = static_cast<double>(recordings.size() * kRecordingSamples) / 16000.0;
    set.manager->transcribe(recordings.front()); // warm-up
    double wall = 0;
    std::size_t characters = 0;
    for (auto _ : state) {
        for (auto *clock : {&set.all, &set.encoderOnly, &set.decoderOnly, &set.other})
            clock->reset();
        set.encoder->resetPredictions();
        set.decoder->resetPredictions();
        const auto start = Clock::now();
        characters = 0;
        for (const auto &recording : recordings)
            characters += set.manager->transcribe(recording).size();
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(wall);
    }
    const double peak = bench::sgemmPeakFlops();
    const auto flops = asr::paraformerFlops(512, true);
    const double encoderSeconds = set.encoderOnly.busySeconds() / static_cast<double>(set.encoder->predictions());

    // The argmax over the largest logits a recognizer reads.
    const platform::ml::MLMultiArray logits = bench::randomLogits(1800, 8404);
    const auto argmaxStart = Clock::now();
    benchmark::DoNotOptimize(LogitsArgmax::argmaxPerFrame(logits, 1800));
    const double argmaxSeconds = std::chrono::duration<double>(Clock::now() - argmaxStart).count();

    bench::reportRealTime(state, wall, audioSeconds, set.all.busySeconds());
    state.counters["recordings"] = static_cast<double>(recordings.size());
    state.counters["text_bytes"] = static_cast<double>(characters);
    state.counters["encoder_share_of_sgemm_peak"] = flops.encoder / encoderSeconds / peak;
    state.counters["decoder_share_of_sgemm_peak"] =
        flops.decoder * static_cast<double>(set.decoder->predictions()) / set.decoderOnly.busySeconds() / peak;
    state.counters["argmax_1800x8404_share_of_encoder"] = argmaxSeconds / encoderSeconds;
}
BENCHMARK(BM_ParaformerRecordings)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv,
                                         "--minutes=", [](double value) { gMinutes = std::max(0.5, value); });
}
