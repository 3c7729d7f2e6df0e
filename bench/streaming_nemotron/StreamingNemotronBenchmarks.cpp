// English Nemotron streaming recognition of ten minutes of tone words with models of the production
// sizes (random weights whose decisions follow the stand-ins), for each chunk size in one run, fed as
// 100 ms buffers. Reported: the real-time factor, the time during which no model prediction ran (audio
// intake, features, mel carrying and decoding bookkeeping) as a share of the audio's duration, and the
// models' FLOP rate as a fraction of the machine's sgemm peak.
//
//     bench_streaming_nemotron [--minutes=N]    (default 10)

#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "asr-standins/NemotronStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/ml/MLModel.hpp"
#include "support/BenchmarkMain.hpp"
#include "support/ClockedModel.hpp"
#include "support/SgemmPeak.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <unistd.h>

namespace {

using namespace sonvale;
namespace asr = standins::asr;
using Clock = std::chrono::steady_clock;

double gMinutes = 10.0;

// Writes the models and renders the audio once, before the timed loop, then feeds the audio
// through a new engine per iteration. The counters come from the last iteration, since each pass
// overwrites the figures.
void runChunkSize(benchmark::State &state, NemotronChunkSize size) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    // mkdtemp replaces the six X in place, so this has to be a writable array and not a pointer to
    // a literal.
    char pattern[] = "/tmp/streaming-nemotron-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    const double encoderFlops = asr::writeRealSizeNemotronRepository(folder, size.rawValue());

    // One clock shared by the models that the loader wraps. It is declared before them so that it
    // outlives the wrappers that report to it.
    bench::PredictionClock clock;
    std::map<std::string, std::shared_ptr<bench::ClockedModel>> models;
    const auto loader = [&](const std::filesystem::path &bundle,
                            const platform::ml::MLModelConfiguration &configuration) {
        auto counted = std::make_shared<bench::ClockedModel>(platform::ml::MLModel::load(bundle, configuration), clock);
        // Keyed by the bundle's file name, which the FLOP sum below looks up. Loading the same
        // bundle again in a later iteration replaces the entry, so the map refers to the current
        // engine's models.
        models[bundle.filename().string()] = counted;
        return counted;
    };
    const std::vector<float> audio = asr::renderPairedToneWordSpeech(gMinutes);
    const double audioSeconds = static_cast<double>(audio.size()) / 16000.0;
    constexpr std::size_t kBuffer = 1600;
    std::vector<platform::audio::AudioPCMBuffer> buffers;
    // The last buffer takes what is left: 4000 samples would give buffers of 1600, 1600 and 800.
    for (std::size_t at = 0; at < audio.size(); at += kBuffer) {
        const std::size_t count = std::min(kBuffer, audio.size() - at);
        auto buffer = *platform::audio::AudioPCMBuffer::make(platform::audio::AudioFormat::float32(16000, 1),
                                                             static_cast<std::uint32_t>(count));
        buffer.setFrameLength(static_cast<std::uint32_t>(count));
        std::copy_n(audio.data() + at, count, buffer.floatChannelData(0));
        buffers.push_back(std::move(buffer));
    }

    double wall = 0, busy = 0, flops = 0;
    std::size_t words = 0;
    for (auto _ : state) {
        auto engine = StreamingNemotronAsrManager::create(std::nullopt, size, loader);
        engine->loadModels(folder);
        // Loading is over by now; resetting here keeps any prediction made during it out of the
        // busy time and the counts.
        clock.reset();
        for (const auto &[name, model] : models)
            model->resetPredictions();
        const auto start = Clock::now();
        for (const auto &buffer : buffers) {
            engine->appendAudio(buffer);
            engine->processBufferedAudio();
        }
        // The wall time is taken after finishing, so work the engine leaves for the end of the
        // stream is included.
        const auto [text, timings] = engine->finishWithTokenTimings();
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        busy = clock.busySeconds();
        // Predictions of each model times the cost of one. at() throws when a name is absent, so
        // these must match the file names the loader saw.
        flops = encoderFlops * static_cast<double>(models.at("encoder_int8.mlmodelc")->predictions()) +
                asr::realSizeNemotronDecoderStepFlops() * static_cast<double>(models.at("decoder.mlmodelc")->predictions()) +
                asr::realSizeNemotronJointStepFlops() * static_cast<double>(models.at("joint.mlmodelc")->predictions());
        words = timings.size();
        // With UseManualTime this is the time Google Benchmark reports, which leaves out creating
        // the engine and loading the models.
        state.SetIterationTime(wall);
    }
    std::filesystem::remove_all(folder);
    const double rate = busy > 0 ? flops / busy : 0;
    state.counters["audio_s"] = audioSeconds;
    state.counters["rtf"] = wall / audioSeconds;
    // A wall time of 60 s with 57 s busy over 600 s of audio gives 3 s here, a share of 0.005 and,
    // above, a real-time factor of 0.1.
    state.counters["outside_predictions_s"] = wall - busy;
    state.counters["outside_share_of_audio"] = (wall - busy) / audioSeconds;
    state.counters["model_gflops"] = rate / 1e9;
    state.counters["share_of_sgemm_peak"] = rate / bench::sgemmPeakFlops();
    // `words` holds the number of token timings, not of words in the text.
    state.counters["tokens"] = static_cast<double>(words);
}

void BM_StreamingNemotron560ms(benchmark::State &state) {
    runChunkSize(state, NemotronChunkSize::ms560);
}
void BM_StreamingNemotron1120ms(benchmark::State &state) {
    runChunkSize(state, NemotronChunkSize::ms1120);
}
void BM_StreamingNemotron2240ms(benchmark::State &state) {
    runChunkSize(state, NemotronChunkSize::ms2240);
}
BENCHMARK(BM_StreamingNemotron560ms)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_StreamingNemotron1120ms)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_StreamingNemotron2240ms)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv, "--minutes=", [](double value) { gMinutes = value; });
}
