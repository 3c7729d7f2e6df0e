// End-of-utterance streaming recognition of ten minutes of tone words with models of the production
// sizes (random weights whose decisions follow the stand-ins), for each chunk size in one run, fed as
// 100 ms buffers. Reported: the real-time factor, the time during which no model prediction ran (audio
// intake, features, the chunk loop and decoding bookkeeping) as a share of the audio's duration, and the
// models' FLOP rate as a fraction of the machine's sgemm peak.
//
//     bench_streaming_eou [--minutes=N]    (default 10)

#include "Sonvale/ASR/Parakeet/Streaming/StreamingEouAsrManager.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "asr-standins/EouStandInModels.hpp"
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
#include <unistd.h>

namespace {

using namespace sonvale;
namespace asr = standins::asr;
using Clock = std::chrono::steady_clock;

double gMinutes = 10.0;

// Each call writes its own model set, renders the audio, then times one engine fed buffer by
// buffer. size configures the engine while chunkMs shapes the written models, so the two must name
// the same chunk duration.
void runChunkSize(benchmark::State &state, StreamingChunkSize size, int chunkMs) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array rather than a
    // string literal.
    char pattern[] = "/tmp/streaming-eou-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    const double encoderFlops = asr::writeRealSizeEouRepository(folder, chunkMs);

    bench::PredictionClock clock;
    // Shares ownership of the wrapped models with the engine, keyed by bundle file name, so their
    // prediction counts can be read after the run.
    std::map<std::string, std::shared_ptr<bench::ClockedModel>> models;
    const auto loader = [&](const std::filesystem::path &bundle,
                            const platform::ml::MLModelConfiguration &configuration) {
        auto counted = std::make_shared<bench::ClockedModel>(platform::ml::MLModel::load(bundle, configuration), clock);
        models[bundle.filename().string()] = counted;
        return counted;
    };
    const std::vector<float> audio = asr::renderPairedToneWordSpeech(gMinutes);
    const double audioSeconds = static_cast<double>(audio.size()) / 16000.0;
    constexpr std::size_t kBuffer = 1600;
    std::vector<platform::audio::AudioPCMBuffer> buffers;
    for (std::size_t at = 0; at < audio.size(); at += kBuffer) {
        // The last buffer holds what is left: 4000 samples would give buffers of 1600, 1600 and
        // 800.
        const std::size_t count = std::min(kBuffer, audio.size() - at);
        auto buffer = *platform::audio::AudioPCMBuffer::make(platform::audio::AudioFormat::float32(16000, 1),
                                                             static_cast<std::uint32_t>(count));
        buffer.setFrameLength(static_cast<std::uint32_t>(count));
        std::copy_n(audio.data() + at, count, buffer.floatChannelData(0));
        buffers.push_back(std::move(buffer));
    }

    double wall = 0, busy = 0, flops = 0;
    std::size_t words = 0, utterances = 0;
    for (auto _ : state) {
        auto engine = StreamingEouAsrManager::create({}, size, 1280, false, loader);
        engine->loadModels(folder);
        std::size_t ends = 0;
        engine->setEouCallback([&](const std::string &) { ++ends; });
        // Loading is finished by now. Clearing the clock and the counts just before the start
        // makes busy, flops and wall cover the same span.
        clock.reset();
        for (const auto &[name, model] : models)
            model->resetPredictions();
        const auto start = Clock::now();
        for (const auto &buffer : buffers) {
            engine->appendAudio(buffer);
            engine->processBufferedAudio();
        }
        // Finishing is inside the timed span, so the work left for the end of the audio counts
        // too.
        const std::string text = engine->finish();
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        busy = clock.busySeconds();
        // Predictions of each model times the cost of one. The keys must match the bundle file
        // names exactly, since at() throws for a missing one. Time spent in any other model the
        // loader wraps would enter busy without adding operations here.
        flops = encoderFlops * static_cast<double>(models.at("streaming_encoder.mlmodelc")->predictions()) +
                asr::realSizeEouDecoderStepFlops() * static_cast<double>(models.at("decoder.mlmodelc")->predictions()) +
                asr::realSizeEouJointStepFlops() * static_cast<double>(models.at("joint_decision.mlmodelc")->predictions());
        // Counts separators plus one: "a b c" has two spaces and gives 3, while empty text gives
        // 0.
        words = static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')) + (text.empty() ? 0 : 1);
        utterances = ends;
        state.SetIterationTime(wall);
    }
    // Removed only after the loop, because every iteration loads the models from this folder
    // again.
    std::filesystem::remove_all(folder);
    const double rate = busy > 0 ? flops / busy : 0;
    state.counters["audio_s"] = audioSeconds;
    state.counters["rtf"] = wall / audioSeconds;
    state.counters["outside_predictions_s"] = wall - busy;
    // Divided by the audio's length, not by wall: with 600 s of audio, 60 s of wall and 48 s busy,
    // the share is 12 / 600 = 0.02 and rtf is 0.1.
    state.counters["outside_share_of_audio"] = (wall - busy) / audioSeconds;
    state.counters["model_gflops"] = rate / 1e9;
    // The peak is measured after the timed loop, so it adds nothing to wall.
    state.counters["share_of_sgemm_peak"] = rate / bench::sgemmPeakFlops();
    state.counters["words"] = static_cast<double>(words);
    state.counters["confirmed_ends"] = static_cast<double>(utterances);
}

void BM_StreamingEou160ms(benchmark::State &state) {
    runChunkSize(state, StreamingChunkSize::ms160, 160);
}
void BM_StreamingEou320ms(benchmark::State &state) {
    runChunkSize(state, StreamingChunkSize::ms320, 320);
}
void BM_StreamingEou1280ms(benchmark::State &state) {
    runChunkSize(state, StreamingChunkSize::ms1280, 1280);
}
// Manual time makes the reported figure the wall value set in the loop, leaving out model writing,
// rendering and loading.
BENCHMARK(BM_StreamingEou160ms)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_StreamingEou320ms)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_StreamingEou1280ms)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv, "--minutes=", [](double value) { gMinutes = value; });
}
