// Multilingual streaming recognition of ten minutes of tone words, chunk by chunk with the next chunk
// announced, with models of the production sizes (random weights whose decisions follow the stand-ins).
// Reported: the real-time factor of the stream (the runtime uses every core), the time during which no
// model prediction ran as a share of the audio's duration, the models' FLOP rate as a fraction of the
// machine's sgemm peak, and the share of encoder time that ran while the previous chunk decoded. The
// second case decodes with a custom vocabulary of 200 terms and also times the biased token choice over
// the 13,088 logits against one step of the decoder. The shared-set case runs two streams at once on
// one preloaded set of models, each fed through the chunk loop and finished: real-time factor per
// stream, time outside predictions (no stream predicting) as a share of one stream's duration, FLOP rate.
// The speculative case decodes ten minutes of sparse words (one short word every 7.7 s) once frame by
// frame and once with speculative blank skipping over the batched joint of eight frames: real-time
// factor, time outside predictions and FLOP rate of both, the decoder and joint calls of each and their
// ratio, and whether both gave the same text.
//
//     bench_multilingual_stream [--minutes=N]    (default 10)

#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/SharedNemotronMultilingualModels.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "asr-standins/NemotronMultilingualStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"
#include "platform/ml/MLModel.hpp"
#include "support/BenchmarkMain.hpp"
#include "support/ClockedModel.hpp"
#include "support/SgemmPeak.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <span>
#include <thread>
#include <unistd.h>

namespace {

using namespace sonvale;
namespace asr = standins::asr;
using Clock = std::chrono::steady_clock;
using Manager = StreamingNemotronMultilingualAsrManager;

double gMinutes = 10.0;

using ClockedModels = std::map<std::string, std::shared_ptr<bench::ClockedModel>>;

// Loads every model through the runtime, clocked on `clock` and kept in `models` under its stem.
Manager::ModelAccess clockedAccess(bench::PredictionClock &clock, ClockedModels &models) {
    Manager::ModelAccess access;
    access.load = [&clock, &models](const std::filesystem::path &bundle,
                                    const platform::ml::MLModelConfiguration &configuration) {
        auto clocked = std::make_shared<bench::ClockedModel>(platform::ml::MLModel::load(bundle, configuration), clock);
        models[bundle.stem().string()] = clocked;
        return clocked;
    };
    return access;
}

// The FLOPs of every prediction the clocked models ran.
double performedFlops(const asr::RealSizeMultilingualFlops &flopsPer, const ClockedModels &models) {
    double flops = flopsPer.encoderPerChunk * static_cast<double>(models.at("encoder")->predictions());
    if (models.count("decoder_joint_noencproj"))
        flops += flopsPer.decoderJointNoEncProjPerStep *
                 static_cast<double>(models.at("decoder_joint_noencproj")->predictions());
    if (models.count("decoder_joint"))
        flops += flopsPer.decoderJointPerStep * static_cast<double>(models.at("decoder_joint")->predictions());
    if (models.count("decoder"))
        flops += flopsPer.decoderPerStep * static_cast<double>(models.at("decoder")->predictions());
    if (models.count("joint"))
        flops += flopsPer.jointPerStep * static_cast<double>(models.at("joint")->predictions());
    if (models.count("joint_noencproj_batched"))
        flops +=
            flopsPer.batchedJointPerCall * static_cast<double>(models.at("joint_noencproj_batched")->predictions());
    return flops;
}

// Made-up words, some beginning like the tone words so that their first tokens are candidates; the
// weight is too small to change what the stand-ins decide.
std::vector<CustomVocabularyTerm> benchmarkTerms(std::size_t count) {
    static const char *const starts[] = {"do", "re", "mi", "fa", "sol", "la", "si", "ut", "ka", "zo"};
    static const char *const ends[] = {"rado", "mino", "tessa", "lupe", "varin", "quist", "belo", "nari"};
    std::vector<CustomVocabularyTerm> terms;
    for (std::size_t k = 0; k < count; ++k)
        terms.emplace_back(std::string(starts[k % 10]) + ends[(k / 10) % 8] + std::to_string(k / 80), 2.0F);
    return terms;
}

// Mean seconds of one biased choice over `logits`, the candidates already computed (as on every step
// between emissions).
double secondsPerChoice(Manager &manager, const platform::ml::MLMultiArray &logits) {
    constexpr int kCalls = 20000;
    std::int64_t sink = 0;
    const auto start = Clock::now();
    for (int k = 0; k < kCalls; ++k)
        sink += manager.selectToken(logits);
    benchmark::DoNotOptimize(sink);
    return std::chrono::duration<double>(Clock::now() - start).count() / kCalls;
}

void BM_MultilingualStream(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    char pattern[] = "/tmp/multilingual-stream-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    const auto flopsPer = asr::writeRealSizeNemotronMultilingualFolder(folder);

    // Every prediction is clocked twice: on the clock of all models, and on its own kind's clock, so
    // that the time the encoder ran beside the decoders shows as their overlap.
    bench::PredictionClock all, encoderClock, decoderClock;
    ClockedModels models;
    Manager::ModelAccess access;
    access.load = [&](const std::filesystem::path &bundle, const platform::ml::MLModelConfiguration &configuration) {
        const std::string stem = bundle.stem().string();
        auto &kind = stem == "encoder" ? encoderClock : decoderClock;
        auto clocked = std::make_shared<bench::ClockedModel>(
            std::make_shared<bench::ClockedModel>(platform::ml::MLModel::load(bundle, configuration), kind), all);
        models[stem] = clocked;
        return clocked;
    };

    const std::vector<float> speech = asr::renderPairedToneWordSpeech(gMinutes);
    const double audioSeconds = static_cast<double>(speech.size()) / 16000.0;
    double wall = 0, busy = 0, encoderBusy = 0, decoderBusy = 0, flops = 0;
    std::size_t tokens = 0;
    const auto termCount = static_cast<std::size_t>(state.range(0));
    double choiceSeconds = 0, stepSeconds = 0;
    for (auto _ : state) {
        Manager manager(std::nullopt, access);
        if (termCount > 0)
            manager.setCustomVocabulary(benchmarkTerms(termCount));
        manager.loadModels(folder);
        const std::vector<float> audio = asr::paddedToWholeChunks(manager, speech);
        for (auto *clock : {&all, &encoderClock, &decoderClock})
            clock->reset();
        for (const auto &[stem, model] : models)
            model->resetPredictions();

        const auto start = Clock::now();
        asr::streamWholeChunks(manager, audio);
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        busy = all.busySeconds();
        encoderBusy = encoderClock.busySeconds();
        decoderBusy = decoderClock.busySeconds();
        flops = performedFlops(flopsPer, models);
        tokens = manager.tokenTimings().size();
        state.SetIterationTime(wall);
        if (termCount > 0) {
            const std::int64_t vocabulary = manager.config().blankIdx + 1;
            platform::ml::MLMultiArray logits({1, 1, 1, vocabulary}, platform::ml::MLMultiArrayDataType::float32);
            std::mt19937 random(5);
            std::normal_distribution<float> normal;
            for (std::int64_t k = 0; k < vocabulary; ++k)
                logits.data<float>()[k] = normal(random);
            choiceSeconds = secondsPerChoice(manager, logits);
            const auto steps = models.count("decoder_joint_noencproj")
                                   ? models.at("decoder_joint_noencproj")->predictions()
                                   : models.at("decoder_joint")->predictions();
            stepSeconds = steps > 0 ? decoderBusy / static_cast<double>(steps) : 0;
        }
    }
    std::filesystem::remove_all(folder);
    const double rate = busy > 0 ? flops / busy : 0;
    const double overlap = encoderBusy + decoderBusy - busy;
    state.counters["audio_s"] = audioSeconds;
    state.counters["rtf"] = wall / audioSeconds;
    state.counters["outside_predictions_s"] = wall - busy;
    state.counters["outside_share_of_audio"] = (wall - busy) / audioSeconds;
    state.counters["model_gflops"] = rate / 1e9;
    state.counters["share_of_sgemm_peak"] = rate / bench::sgemmPeakFlops();
    state.counters["encoder_s"] = encoderBusy;
    state.counters["encoder_hidden_share"] = encoderBusy > 0 ? overlap / encoderBusy : 0;
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["terms"] = static_cast<double>(termCount);
    if (termCount > 0) {
        state.counters["select_token_us"] = choiceSeconds * 1e6;
        state.counters["decoder_step_us"] = stepSeconds * 1e6;
        state.counters["select_share_of_step"] = stepSeconds > 0 ? choiceSeconds / stepSeconds : 0;
    }
}

BENCHMARK(BM_MultilingualStream)
    ->Arg(0)
    ->Arg(200)
    ->ArgName("terms")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_MultilingualSharedStreams(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    char pattern[] = "/tmp/multilingual-shared-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    const auto flopsPer = asr::writeRealSizeNemotronMultilingualFolder(folder);

    bench::PredictionClock all;
    ClockedModels models;
    const Manager::ModelAccess access = clockedAccess(all, models);
    const auto set = Manager::preloadShared(folder, std::nullopt, access);

    const std::vector<float> speech = asr::renderPairedToneWordSpeech(gMinutes);
    const double audioSeconds = static_cast<double>(speech.size()) / 16000.0;
    double wall = 0, busy = 0, flops = 0;
    std::array<double, 2> streamWall{};
    std::array<std::size_t, 2> words{};
    for (auto _ : state) {
        std::array<Manager, 2> managers;
        for (auto &manager : managers)
            manager.loadFromShared(set);
        all.reset();
        for (const auto &[stem, model] : models)
            model->resetPredictions();
        const auto start = Clock::now();
        {
            std::array<std::jthread, 2> streams;
            for (std::size_t k = 0; k < 2; ++k)
                streams[k] = std::jthread([&, k] {
                    const auto begin = Clock::now();
                    constexpr std::size_t kPiece = 16000; // one second per call, as a live source delivers it
                    for (std::size_t at = 0; at < speech.size(); at += kPiece)
                        managers[k].process(
                            std::span<const float>(speech.data() + at, std::min(kPiece, speech.size() - at)));
                    const auto text = managers[k].finish();
                    words[k] = static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ') + !text.empty());
                    streamWall[k] = std::chrono::duration<double>(Clock::now() - begin).count();
                });
        }
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        busy = all.busySeconds();
        flops = performedFlops(flopsPer, models);
        state.SetIterationTime(wall);
    }
    std::filesystem::remove_all(folder);
    const double rate = busy > 0 ? flops / busy : 0;
    state.counters["audio_s_per_stream"] = audioSeconds;
    state.counters["rtf_stream_1"] = streamWall[0] / audioSeconds;
    state.counters["rtf_stream_2"] = streamWall[1] / audioSeconds;
    state.counters["outside_predictions_s"] = wall - busy;
    state.counters["outside_share_of_audio"] = (wall - busy) / audioSeconds;
    state.counters["model_gflops"] = rate / 1e9;
    state.counters["share_of_sgemm_peak"] = rate / bench::sgemmPeakFlops();
    state.counters["words_stream_1"] = static_cast<double>(words[0]);
    state.counters["words_stream_2"] = static_cast<double>(words[1]);
}

BENCHMARK(BM_MultilingualSharedStreams)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// One short word every 96 frames (7.68 s), cycling through the tone words, for `minutes`.
std::vector<float> sparseToneWordSpeech(double minutes) {
    const auto cycles = static_cast<std::size_t>(minutes * 60.0 / (96 * 0.08));
    asr::WordScript script;
    for (std::size_t k = 0; k < cycles; ++k) {
        script.push_back({"", 4});
        script.push_back({asr::toneWords()[k % asr::toneWords().size()].word, 4});
        script.push_back({"", 88});
    }
    return asr::renderToneWords(script);
}

struct SkippingRun {
    double wall = 0, busy = 0, flops = 0;
    std::int64_t calls = 0; // decoder and joint predictions of every form
    std::string text;
};

SkippingRun decodeSparseSpeech(Manager &manager, const std::vector<float> &speech, bench::PredictionClock &clock,
                               const ClockedModels &models, const asr::RealSizeMultilingualFlops &flopsPer) {
    const std::vector<float> audio = asr::paddedToWholeChunks(manager, speech);
    clock.reset();
    for (const auto &[stem, model] : models)
        model->resetPredictions();
    SkippingRun run;
    const auto start = Clock::now();
    asr::streamWholeChunks(manager, audio);
    run.wall = std::chrono::duration<double>(Clock::now() - start).count();
    run.busy = clock.busySeconds();
    run.flops = performedFlops(flopsPer, models);
    for (const auto &[stem, model] : models)
        if (stem != "encoder")
            run.calls += static_cast<std::int64_t>(model->predictions());
    run.text = manager.finish();
    return run;
}

void BM_MultilingualSpeculative(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    char pattern[] = "/tmp/multilingual-speculative-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    const auto flopsPer = asr::writeRealSizeNemotronMultilingualFolder(folder, true);

    bench::PredictionClock all;
    ClockedModels models;
    const Manager::ModelAccess access = clockedAccess(all, models);
    const std::vector<float> speech = sparseToneWordSpeech(gMinutes);
    const double audioSeconds = static_cast<double>(speech.size()) / 16000.0;
    SkippingRun frames, skipped;
    std::int64_t windows = 0, blankWindows = 0;
    for (auto _ : state) {
        Manager manager(std::nullopt, access);
        manager.loadModels(folder);
        ::setenv("SONVALE_ENABLE_SMART_SPECULATIVE", "false", 1);
        frames = decodeSparseSpeech(manager, speech, all, models, flopsPer);
        ::unsetenv("SONVALE_ENABLE_SMART_SPECULATIVE");
        manager.reset();
        skipped = decodeSparseSpeech(manager, speech, all, models, flopsPer);
        windows = manager.specWindowsTotal();
        blankWindows = manager.specWindowsAllBlank();
        state.SetIterationTime(frames.wall + skipped.wall);
    }
    std::filesystem::remove_all(folder);
    const double peak = bench::sgemmPeakFlops();
    for (const auto &[name, run] : {std::pair{"frames", &frames}, std::pair{"skipping", &skipped}}) {
        const std::string prefix = std::string(name) + "_";
        const double rate = run->busy > 0 ? run->flops / run->busy : 0;
        state.counters[prefix + "rtf"] = run->wall / audioSeconds;
        state.counters[prefix + "outside_share_of_audio"] = (run->wall - run->busy) / audioSeconds;
        state.counters[prefix + "model_gflops"] = rate / 1e9;
        state.counters[prefix + "share_of_sgemm_peak"] = rate / peak;
        state.counters[prefix + "decode_calls"] = static_cast<double>(run->calls);
    }
    state.counters["audio_s"] = audioSeconds;
    state.counters["call_ratio"] = skipped.calls > 0 ? static_cast<double>(frames.calls) / skipped.calls : 0;
    state.counters["same_text"] = frames.text == skipped.text && !frames.text.empty() ? 1 : 0;
    state.counters["words"] =
        static_cast<double>(std::count(skipped.text.begin(), skipped.text.end(), ' ') + !skipped.text.empty());
    state.counters["windows"] = static_cast<double>(windows);
    state.counters["blank_windows"] = static_cast<double>(blankWindows);
}

BENCHMARK(BM_MultilingualSpeculative)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv, "--minutes=", [](double value) { gMinutes = value; });
}
