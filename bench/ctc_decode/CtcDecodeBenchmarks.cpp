// The 0.6B CTC encoder at its real size (24 FastConformer layers of 1024, 1024 classes and blank, random
// weights) over 10 minutes of audio in 15 s windows of random mel features, then greedy decoding and
// beam search (width 10) with a bigram language model of the whole output, in one run. Reported:
// real-time factor of encoding plus greedy decoding, the time spent outside predictions as a share of
// the audio for greedy and for beam decoding, and the encoder's FLOP rate against the sgemm peak
// measured in the same run.
//
//     bench_ctc_decode [--windows=N]    (default 40: 601.6 s of audio)

#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcDecoding.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "asr-standins/CtcStandInModels.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "support/ClockedModel.hpp"
#include "support/SgemmPeak.hpp"
#include "support/BenchmarkMain.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

namespace {

using namespace sonvale;
namespace asr = standins::asr;
using bench::ClockedModel;
using bench::PredictionClock;
using Clock = std::chrono::steady_clock;

constexpr int kMelFrames = 1504; // 188 encoder frames of 0.08 s
constexpr double kWindowSeconds = kMelFrames / 8 * 0.08;
int gWindows = 40;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every eighth class starts a word ("▁w<id>"), the others continue one.
CtcVocabulary benchVocabulary() {
    CtcVocabulary vocabulary;
    for (int id = 0; id < asr::kCtcBlankId; ++id)
        vocabulary[id] = (id % 8 == 0 ? "\u2581w" : "x") + std::to_string(id);
    return vocabulary;
}

ARPALanguageModel benchLanguageModel(const std::filesystem::path &file) {
    std::ofstream arpa(file);
    arpa << "\\data\\\n\\1-grams:\n";
    for (int id = 0; id < asr::kCtcBlankId; id += 8)
        arpa << "-2.5\tw" << id << "\t-0.3\n";
    arpa << "\\2-grams:\n";
    for (int id = 0; id + 8 < asr::kCtcBlankId; id += 8)
        arpa << "-0.7\tw" << id << "\tw" << id + 8 << "\n";
    arpa << "\\end\\\n";
    arpa.close();
    return ARPALanguageModel::load(file);
}

void BM_CtcDecodeRealSize06b(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    char pattern[] = "/tmp/ctc-decode-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    const double flops =
        asr::writeRealSizeCtcEncoderModel(folder / "AudioEncoder.mlmodelc", asr::kCtc06bEncoder, kMelFrames);
    PredictionClock clock;
    const ClockedModel encoder(platform::ml::MLModel::load(folder / "AudioEncoder.mlmodelc"), clock);
    const CtcVocabulary vocabulary = benchVocabulary();
    const ARPALanguageModel lm = benchLanguageModel(folder / "lm.arpa");

    platform::ml::MLMultiArray mel({1, asr::kCtcMelBins, kMelFrames}, platform::ml::MLMultiArrayDataType::float32);
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0F, 1.0F);
    for (std::int64_t i = 0; i < mel.count(); ++i)
        mel.data<float>()[i] = normal(random);
    platform::ml::MLMultiArray length({1}, platform::ml::MLMultiArrayDataType::int32);
    length.data<std::int32_t>()[0] = kMelFrames;
    const platform::ml::MLDictionaryFeatureProvider input(
        {{"melspectrogram", platform::ml::MLFeatureValue(mel)}, {"mel_length", platform::ml::MLFeatureValue(length)}});

    double wall = 0, outside = 0, beamSeconds = 0;
    std::size_t characters = 0;
    for (auto _ : state) {
        clock.reset();
        std::vector<platform::ml::MLMultiArray> outputs;
        const auto start = Clock::now();
        for (int w = 0; w < gWindows; ++w) {
            const auto output = encoder.prediction(input);
            outputs.push_back(*output->featureValue("ctc_head_raw_output")->multiArrayValue());
            characters += ctcGreedyDecode(outputs.back(), vocabulary, asr::kCtcBlankId).size();
        }
        wall = secondsSince(start);
        outside = wall - clock.busySeconds();
        const auto beamStart = Clock::now();
        for (const auto &output : outputs)
            characters += ctcBeamSearch(output, vocabulary, &lm, {10, 0.5F, 1.0F, asr::kCtcBlankId, 10}).size();
        beamSeconds = secondsSince(beamStart);
        state.SetIterationTime(wall + beamSeconds);
    }
    const double audioSeconds = gWindows * kWindowSeconds;
    const double rate = flops * gWindows / clock.busySeconds();
    state.counters["audio_s"] = audioSeconds;
    state.counters["real_time_factor"] = wall / audioSeconds;
    state.counters["greedy_outside_share_of_audio"] = outside / audioSeconds;
    state.counters["beam10_lm_share_of_audio"] = beamSeconds / audioSeconds;
    state.counters["encoder_gflops"] = rate / 1e9;
    state.counters["encoder_share_of_sgemm_peak"] = rate / bench::sgemmPeakFlops();
    state.counters["decoded_chars"] = static_cast<double>(characters);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_CtcDecodeRealSize06b)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv, "--windows=", [](double value) { gWindows = static_cast<int>(value); });
}
