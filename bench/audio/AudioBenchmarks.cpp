// Converting long recordings to a disk-backed source: speed relative to real time and resident memory
// growth. Run: bench_audio [--benchmark_repetitions=3]. Fixtures (10 minutes of 48 kHz stereo as WAV,
// and as M4A when /usr/bin/ffmpeg exists) are made once in a temporary folder and removed at exit.

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/AudioSourceFactory.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/audio/WAVFileWriter.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <unistd.h>

namespace {

using sonvale::platform::audio::AudioFormat;
using sonvale::platform::audio::AudioPCMBuffer;

constexpr int kSeconds = 600;
constexpr int kRate = 48000;

// A folder of this run's own, removed when the program ends.
class FixtureFolder {
public:
    FixtureFolder()
        : path_(std::filesystem::temp_directory_path() / ("sonvale-bench-audio-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~FixtureFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

const std::filesystem::path &fixtureFolder() {
    static const FixtureFolder folder;
    return folder.path();
}

// Speech-like content: two tones whose loudness changes every few hundred milliseconds, written one
// second at a time so the fixture itself never needs much memory.
std::filesystem::path wavFixture() {
    static const std::filesystem::path path = [] {
        const auto file = fixtureFolder() / "meeting.wav";
        sonvale::platform::audio::WAVFileWriter writer(file, kRate, 2);
        auto second = AudioPCMBuffer::make(AudioFormat::float32(kRate, 2), kRate);
        second->setFrameLength(kRate);
        for (int s = 0; s < kSeconds; ++s) {
            for (int i = 0; i < kRate; ++i) {
                const double t = s + double(i) / kRate;
                const double envelope = 0.2 + 0.2 * std::sin(2 * std::numbers::pi * 3.1 * t);
                second->floatChannelData(0)[i] = float(envelope * std::sin(2 * std::numbers::pi * 220 * t));
                second->floatChannelData(1)[i] = float(envelope * std::sin(2 * std::numbers::pi * 330 * t));
            }
            writer.write(*second);
        }
        return file;
    }();
    return path;
}

std::filesystem::path m4aFixture() {
    static const std::filesystem::path path = [] {
        const auto file = fixtureFolder() / "meeting.m4a";
        const std::string command = "/usr/bin/ffmpeg -nostdin -loglevel error -y -i '" + wavFixture().string() +
                                    "' -c:a aac -b:a 96k '" + file.string() + "'";
        if (!std::filesystem::exists("/usr/bin/ffmpeg") || std::system(command.c_str()) != 0)
            return std::filesystem::path();
        return file;
    }();
    return path;
}

// Resident set size in kilobytes: "VmRSS" now, or "VmHWM", the peak since the last reset.
long statusKilobytes(const std::string &key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    return -1;
}

void resetPeakResidentSize() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void convertToDiskBackedSource(benchmark::State &state, const std::filesystem::path &file) {
    if (file.empty()) {
        state.SkipWithError("fixture unavailable (ffmpeg missing?)");
        return;
    }
    sonvale::AppLogger::setMinimumLevel(sonvale::AppLogger::Level::warning);
    const sonvale::AudioSourceFactory factory;
    long growth = 0;
    std::int64_t samples = 0;
    for (auto _ : state) {
        resetPeakResidentSize();
        const long before = statusKilobytes("VmRSS");
        const auto made = factory.makeDiskBackedSource(file, 16000);
        growth = std::max(growth, statusKilobytes("VmHWM") - before);
        samples = made.source.sampleCount();
        made.source.cleanup();
    }
    state.counters["x_realtime"] =
        benchmark::Counter(double(kSeconds) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["rss_growth_MB"] = double(growth) / 1024;
    state.counters["samples"] = double(samples);
}

void BM_DiskBackedSourceFromWav(benchmark::State &state) {
    convertToDiskBackedSource(state, wavFixture());
}
void BM_DiskBackedSourceFromM4a(benchmark::State &state) {
    convertToDiskBackedSource(state, m4aFixture());
}

BENCHMARK(BM_DiskBackedSourceFromWav)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DiskBackedSourceFromM4a)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
