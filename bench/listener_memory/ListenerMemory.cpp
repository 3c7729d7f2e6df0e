// Runs `ombrel-listen file` on a long recording of the stand-in voices, the diarizer's models served by
// the loopback hub, and reports the child's peak resident memory:
//
//     bench_listener_memory <hours>          twenty-second rounds of two voices, repeated
//     bench_listener_memory <hours> --silent  silence: the transcriber, which takes about real time
//                                             over the voices, skips it quickly
//     bench_listener_memory <hours> --speakers-only  the voices through the listener's speaker
//                                             diarizer alone (no transcriber), in a child process
//     bench_listener_memory --one-hertz    32 KB of samples in a file that claims a rate of 1 Hz
//     … --real-size                        (last) the diarizer's models at their production sizes with
//                                             random weights, instead of the small stand-ins
//
// The recording is written as 16-bit PCM into a temporary folder and removed afterwards. A command in
// LISTENER_WRAPPER (one word, such as a heap profiler) runs the listener under it.

#include "diarizer-standins/ToneVoices.hpp"
#include "ombrel-listen/SpeakerDiarizer.hpp"
#include "e2e/support/StandInHub.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/pulse/ChildProcess.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

void put(std::ofstream &out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A mono 16-bit WAV of `rounds` copies of `round`.
void writeWav(const std::filesystem::path &path, std::uint32_t sampleRate, const std::vector<std::int16_t> &round,
              std::int64_t rounds) {
    const auto dataBytes = static_cast<std::uint32_t>(round.size() * 2 * static_cast<std::size_t>(rounds));
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    put(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    put(out, 16, 4);
    put(out, 1, 2); // PCM
    put(out, 1, 2); // mono
    put(out, sampleRate, 4);
    put(out, sampleRate * 2, 4);
    put(out, 2, 2);
    put(out, 16, 2);
    out.write("data", 4);
    put(out, dataBytes, 4);
    for (std::int64_t r = 0; r < rounds; ++r)
        out.write(reinterpret_cast<const char *>(round.data()), static_cast<std::streamsize>(round.size() * 2));
}

std::vector<std::int16_t> toInt16(const std::vector<float> &samples) {
    std::vector<std::int16_t> out(samples.size());
    std::transform(samples.begin(), samples.end(), out.begin(), [](float sample) {
        return static_cast<std::int16_t>(std::lrint(std::clamp(sample, -1.0F, 1.0F) * 32767.0F));
    });
    return out;
}

std::string typesIn(const std::filesystem::path &events) {
    std::ifstream in(events);
    std::string types;
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find("\"type\":\"");
        if (at != std::string::npos)
            types += line.substr(at + 8, line.find('"', at + 8) - at - 8) + " ";
    }
    return types;
}

// The child of --speakers-only: the listener's diarizer on one recording, its turns counted on stdout.
int diarize(const std::string &recording) {
    const auto diarizer = ombrel::makeOfflineDiarizer();
    diarizer->prepareModels();
    const auto segments = diarizer->process(recording);
    std::cout << "{\"type\":\"speakers\",\"segments\":" << segments.size() << "}\n";
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    const bool realSize = argc > 1 && std::string(argv[argc - 1]) == "--real-size";
    if (realSize)
        --argc;
    if (argc == 3 && std::string(argv[1]) == "--diarize")
        return diarize(argv[2]);
    const bool oneHertz = argc == 2 && std::string(argv[1]) == "--one-hertz";
    const bool silent = argc == 3 && std::string(argv[2]) == "--silent";
    const bool speakersOnly = argc == 3 && std::string(argv[2]) == "--speakers-only";
    const double hours = (argc == 2 && !oneHertz) || silent || speakersOnly ? std::atof(argv[1]) : 0;
    if (!oneHertz && !(hours > 0)) {
        std::cerr << "usage: bench_listener_memory <hours> [--silent | --speakers-only] | --one-hertz\n";
        return 2;
    }
    sonvale::testing::StandInHub hub(realSize ? sonvale::testing::StandInHub::Models::realSize
                                              : sonvale::testing::StandInHub::Models::standIn);
    sonvale::testing::TemporaryDirectory folder;
    const auto recording = folder / "recording.wav";
    if (oneHertz) {
        writeWav(recording, 1, std::vector<std::int16_t>(16000, 3000), 1);
    } else {
        const auto round = silent ? std::vector<std::int16_t>(320000, 0)
                                  : toInt16(sonvale::standins::renderConversationRounds(1.0 / 3.0, 8.0));
        writeWav(recording, 16000, round, static_cast<std::int64_t>(std::ceil(hours * 180)));
    }

    // The loopback hub stops accepting after a few minutes, while the listener only asks for the
    // diarizer's models once it has transcribed the whole recording: they are fetched into the store now.
    if (!speakersOnly)
        ombrel::makeOfflineDiarizer()->prepareModels();

    sonvale::testing::ChildProcess::Options options;
    options.environment = hub.environment();
    options.environment.push_back("TMPDIR=" + folder.path().string());
    options.standardOutput = folder / "events";
    options.standardError = folder / "log";
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> command{OMBREL_LISTEN_BINARY, "file", recording.string()};
    if (speakersOnly)
        command = {std::filesystem::read_symlink("/proc/self/exe").string(), "--diarize", recording.string()};
    if (const char *wrapper = std::getenv("LISTENER_WRAPPER"))
        command.insert(command.begin(), wrapper);
    sonvale::testing::ChildProcess listener(command, options);
    const auto status = listener.waitForExit(std::chrono::hours(24));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    std::cout << "exit status: " << status.value_or(-1) << "\n"
              << "events: " << typesIn(folder / "events") << "\n"
              << "wall seconds: " << seconds << "\n"
              << "peak RSS: " << usage.ru_maxrss / 1024 << " MB\n";
    std::ifstream events(folder / "events");
    for (std::string line; std::getline(events, line);)
        if (line.find("\"error\"") != std::string::npos || line.find("\"warn\"") != std::string::npos)
            std::cout << line << "\n";
    return status == 0 ? 0 : 1;
}
