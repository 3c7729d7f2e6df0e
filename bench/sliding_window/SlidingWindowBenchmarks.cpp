// Two live sources of ten minutes each transcribed at once by one recognition session over the
// Parakeet v3 set of the production sizes with random weights (tools/asr-standins): both streams share
// the set, their audio is fed in 100 ms buffers as fast as the streams take it, and each stream decodes
// its 15 s windows on its own recognizer thread. Reported: the real-time factor (time over the audio
// time of both streams, the runtime using every core), the time during which no prediction ran as a
// share of that audio's duration, and the encoder's FLOP rate against the sgemm peak of the same run.
//
//     bench_sliding_window [--minutes=N]    (length of each stream, default 10)

#include "RealSizeParakeetSet.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/core/Channel.hpp"
#include "support/BenchmarkMain.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace {

using namespace sonvale;
using bench::parakeet::CountingModel;
using bench::parakeet::RealSizeSet;
using bench::parakeet::toneWordAudio;
using Clock = std::chrono::steady_clock;

int gMinutes = 10;

std::vector<platform::audio::AudioPCMBuffer> buffersOf(const std::vector<float> &audio) {
    constexpr std::size_t size = 1600;
    std::vector<platform::audio::AudioPCMBuffer> buffers;
    for (std::size_t at = 0; at < audio.size(); at += size) {
        const auto count = static_cast<std::uint32_t>(std::min(size, audio.size() - at));
        auto buffer = platform::audio::AudioPCMBuffer::make(platform::audio::AudioFormat::float32(16000, 1), count);
        buffer->setFrameLength(count);
        std::copy_n(audio.data() + at, count, buffer->floatChannelData(0));
        buffers.push_back(std::move(*buffer));
    }
    return buffers;
}

void BM_SlidingWindowTwoStreams(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    RealSizeSet &set = RealSizeSet::shared();
    const AsrModels &shared = *set.models;
    const auto encoder = std::make_shared<CountingModel>(shared.encoder());
    const AsrModels models(encoder, shared.preprocessor(), shared.decoder(), shared.joint(), nullptr,
                           shared.configuration(), shared.vocabulary(), shared.version());
    const std::vector<float> microphoneAudio = toneWordAudio(gMinutes * 750);
    const std::vector<float> systemAudio = toneWordAudio(gMinutes * 750, 1);
    const auto microphoneBuffers = buffersOf(microphoneAudio), systemBuffers = buffersOf(systemAudio);
    const double audioSeconds = static_cast<double>(microphoneAudio.size() + systemAudio.size()) / 16000.0;

    double wall = 0;
    std::size_t characters = 0, tokens = 0;
    int passes = 0;
    for (auto _ : state) {
        {
            AsrManager warmUp(ASRConfig(), models);
            set.warm(warmUp);
        }
        encoder->predictions = 0;
        SlidingWindowAsrSession session([&models] { return models; });
        const auto microphone = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
        const auto system = session.createStream(AudioSource::system, SlidingWindowAsrConfig::defaultConfig());
        const auto microphoneUpdates = microphone->transcriptionUpdates();
        const auto systemUpdates = system->transcriptionUpdates();
        const auto start = Clock::now();
        std::thread systemFeeder([&] {
            for (const auto &buffer : systemBuffers)
                system->streamAudio(buffer);
        });
        for (const auto &buffer : microphoneBuffers)
            microphone->streamAudio(buffer);
        systemFeeder.join();
        characters = microphone->finish().size() + system->finish().size();
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        passes = encoder->predictions.load();
        tokens = 0;
        for (const auto &updates : {microphoneUpdates, systemUpdates})
            while (const auto update = updates->tryPop())
                tokens += update->tokenIds.size();
        state.SetIterationTime(wall);
        session.cleanup();
    }
    set.report(state, wall, audioSeconds, passes, tokens);
    state.counters["streams"] = 2;
    state.counters["encoder_passes"] = passes;
    state.counters["text_characters"] = static_cast<double>(characters);
}
BENCHMARK(BM_SlidingWindowTwoStreams)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(
        argc, argv, "--minutes=", [](double value) { gMinutes = std::max(1, static_cast<int>(value)); });
}
