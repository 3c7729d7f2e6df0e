// Loading a speaker file: time per megabyte and the peak resident memory it adds, as a multiple of the
// file's size ("rss_over_file"), for a file of full speakers (256-value embeddings) and for a wide file of
// many small ones, each at two sizes. Both counters should stay flat as the file grows.
//   bench_speaker_file
#include "Sonvale/Shared/SystemInfo.hpp"
#include "Sonvale/Speaker/SpeakerFile.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Hands freed memory back to the system first, so that the peak after the reset counts the load only.
void resetPeakResidentSize() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

fs::path speakerFile(bool fullEmbeddings, int count) {
    const fs::path file = fs::temp_directory_path() /
                          ("bench-speakers-" + std::to_string(fullEmbeddings) + "-" + std::to_string(count) + ".json");
    std::vector<sonvale::Speaker> speakers;
    speakers.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        speakers.emplace_back(std::to_string(i), "S" + std::to_string(i),
                              fullEmbeddings ? std::vector<float>(256, 0.0625f * static_cast<float>(i % 7 + 1))
                                             : std::vector<float>{});
    sonvale::SpeakerFile::save(file, speakers);
    return file;
}

void BM_LoadSpeakerFile(benchmark::State &state) {
    const fs::path file = speakerFile(state.range(0) != 0, static_cast<int>(state.range(1)));
    const double megabytes = static_cast<double>(fs::file_size(file)) / 1e6;
    double growth = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        resetPeakResidentSize();
        const auto before = sonvale::SystemInfo::currentResidentMemoryBytes().value_or(0);
        benchmark::DoNotOptimize(sonvale::SpeakerFile::load(file));
        growth = std::max(growth, static_cast<double>(sonvale::SystemInfo::peakResidentMemoryBytes().value_or(0)) -
                                      static_cast<double>(before));
    }
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    state.counters["file_MB"] = megabytes;
    state.counters["ms_per_MB"] = elapsed.count() / static_cast<double>(state.iterations()) / megabytes;
    state.counters["rss_over_file"] = growth / 1e6 / megabytes;
    fs::remove(file);
}
BENCHMARK(BM_LoadSpeakerFile)
    ->Args({1, 2'000})
    ->Args({1, 20'000})
    ->Args({0, 50'000})
    ->Args({0, 500'000})
    ->Unit(benchmark::kMillisecond);

} // namespace
