// Peak resident memory of `AsrManager::transcribe` on one hour of 16 kHz samples held in memory (230 MB
// of Float32), with the small Parakeet v3 stand-in set of tools/asr-standins loaded by the runtime. The
// figure that matters is the growth of the peak over the resident size once the samples exist: what the
// long-audio path adds on top of the caller's own recording (a copy of it would add its full size).
//
//     bench_parakeet_transcribe_memory [--minutes=N]    (audio length, default 60)

#include "Sonvale/ASR/Parakeet/ASRResult.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Sonvale/Shared/SystemInfo.hpp"
#include "asr-standins/ParakeetStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <unistd.h>

namespace {

using namespace sonvale;
namespace asr = standins::asr;

double megabytes(std::optional<std::uint64_t> bytes) {
    return bytes ? static_cast<double>(*bytes) / (1024.0 * 1024.0) : -1.0;
}

// Tone words with pauses, repeated to the length asked for.
std::vector<float> recording(std::size_t samples) {
    const asr::WordScript script{{"", 3}, {"do", 4}, {"mi", 3}, {"", 2}, {"sol", 5}, {"", 6}, {"la", 3}, {"", 9}};
    const std::vector<float> phrase = asr::renderToneWords(script);
    std::vector<float> audio;
    audio.reserve(samples);
    while (audio.size() < samples)
        audio.insert(audio.end(), phrase.begin(),
                     phrase.begin() + static_cast<std::ptrdiff_t>(std::min(phrase.size(), samples - audio.size())));
    return audio;
}

} // namespace

int main(int argc, char **argv) {
    int minutes = 60;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--minutes=", 0) == 0)
            minutes = std::max(1, std::atoi(argv[i] + 10));
    AppLogger::setMinimumLevel(AppLogger::Level::error);

    const auto folder =
        std::filesystem::temp_directory_path() / ("parakeet-transcribe-memory-" + std::to_string(::getpid()));
    const auto names = AsrModels::getModelFileNames(AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
    asr::writeParakeetStandInSet(
        folder, asr::kTdt06bShape,
        {.encoder = names.encoder, .decoder = names.decoder, .joint = names.joint, .vocabulary = names.vocabulary});
    AsrManager manager(ASRConfig(), AsrModels::loadLocal(folder, AsrModelVersion::v3));
    std::filesystem::remove_all(folder);

    const std::vector<float> samples = recording(static_cast<std::size_t>(minutes) * 60 * 16000);
    const double samplesMegabytes = static_cast<double>(samples.size() * sizeof(float)) / (1024.0 * 1024.0);
    std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from the current size
    const double before = megabytes(SystemInfo::currentResidentMemoryBytes());

    TdtDecoderState state(manager.decoderLayerCount());
    const auto start = std::chrono::steady_clock::now();
    const ASRResult result = manager.transcribe(samples, state);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double peak = megabytes(SystemInfo::peakResidentMemoryBytes());

    std::cout << "audio: " << minutes << " min (" << samplesMegabytes << " MB of samples), " << seconds << " s, "
              << (result.tokenTimings ? result.tokenTimings->size() : 0) << " tokens\n"
              << "resident before transcribe: " << before << " MB\n"
              << "peak during transcribe: " << peak << " MB\n"
              << "peak growth: " << peak - before << " MB (" << (peak - before) / samplesMegabytes
              << " x the samples)\n";
    return 0;
}
