// Decoding speed of one recognition stream, as live transcription runs it: a minute of speech in
// 100 ms buffers through one decoder on one thread, with volatile results on. "x_realtime" is seconds
// of audio decoded per second of CPU time; live transcription needs at least 2 (0.5x real time).
#include "Sonvale/Shared/AudioConverter.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/speech/PocketsphinxRecognizer.hpp"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

namespace {

using sonvale::platform::audio::AudioPCMBuffer;
using namespace sonvale::platform::speech;

constexpr std::uint32_t kBufferFrames = 1600;
constexpr double kClipSeconds = 60;

const char *kParagraph = "The meeting starts at nine. We will look at the budget for next year, then at the plans "
                         "for the new office. Please send your questions before Friday so that we can answer them "
                         "together. Thank you all for coming today.";

std::vector<float> spokenParagraph() {
    const auto wav = std::filesystem::temp_directory_path() / ("bench_speech_" + std::to_string(::getpid()) + ".wav");
    std::vector<std::string> words{"espeak-ng", "-w", wav.string(), kParagraph};
    std::vector<char *> argv;
    for (auto &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    int status = 0;
    if (posix_spawnp(&child, "espeak-ng", nullptr, nullptr, argv.data(), environ) != 0 ||
        waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("espeak-ng could not synthesize the benchmark's speech");
    auto samples = sonvale::AudioConverter(16000).resampleAudioFile(wav);
    std::filesystem::remove(wav);
    return samples;
}

// The paragraph repeated to a minute, as 100 ms buffers of 16-bit samples.
std::vector<AudioPCMBuffer> minuteOfSpeech() {
    const auto paragraph = spokenParagraph();
    std::vector<AudioPCMBuffer> buffers;
    const auto total = static_cast<std::size_t>(kClipSeconds * 16000);
    for (std::size_t offset = 0; offset < total; offset += kBufferFrames) {
        auto buffer = AudioPCMBuffer::make(speechAudioFormat(), kBufferFrames);
        buffer->setFrameLength(kBufferFrames);
        for (std::uint32_t i = 0; i < kBufferFrames; ++i)
            buffer->int16ChannelData(0)[i] =
                static_cast<std::int16_t>(std::lround(paragraph[(offset + i) % paragraph.size()] * 32767));
        buffers.push_back(std::move(*buffer));
    }
    return buffers;
}

void BM_DecodeOneStream(benchmark::State &state) {
    static const auto buffers = minuteOfSpeech();
    PocketsphinxConfig config;
    config.volatileResults = true;
    std::size_t results = 0;
    for (auto _ : state) {
        state.PauseTiming();
        PocketsphinxRecognizer recognizer(config); // loading the model is not part of decoding
        state.ResumeTiming();
        for (const auto &buffer : buffers)
            results += recognizer.accept(buffer).size();
        results += recognizer.finish().size();
    }
    benchmark::DoNotOptimize(results);
    state.counters["x_realtime"] =
        benchmark::Counter(kClipSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeOneStream)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
