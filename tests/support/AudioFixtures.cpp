/*
 * Makes and measures test audio: it generates and interleaves samples, writes them as float WAV
 * files, runs ffmpeg, and computes level and pitch. Samples are plain float vectors, so the output
 * of one helper can go straight into another. The WAV writer and the ffmpeg runner report problems
 * as failures of the running test, while the others only return values.
 */
#include "support/AudioFixtures.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>

// POSIX leaves it to the program to declare this variable; it is passed on below so that ffmpeg
// inherits the environment of the test.
extern char **environ;

namespace sonvale::testing {

namespace {

// Writes the lowest `size` bytes, least significant first, as RIFF requires: 16 with size 4 gives
// the bytes 16, 0, 0, 0.
void putLE(std::ofstream &out, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
        out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

} // namespace

double rootMeanSquare(const std::vector<float> &samples) {
    double sum = 0;
    for (const float sample : samples)
        sum += static_cast<double>(sample) * sample;
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

std::vector<float> sineWave(double frequency, double sampleRate, std::size_t frames, float amplitude) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * i / sampleRate));
    return samples;
}

// The first channel sets the length, so there must be at least one channel and none may be shorter
// than it.
std::vector<float> interleave(const std::vector<std::vector<float>> &channels) {
    std::vector<float> frames;
    for (std::size_t i = 0; i < channels.front().size(); ++i)
        for (const auto &channel : channels)
            frames.push_back(channel[i]);
    return frames;
}

void writeFloatWav(const std::filesystem::path &path, int sampleRate, int channels, const std::vector<float> &frames) {
    std::ofstream out(path, std::ios::binary);
    const auto dataBytes = static_cast<std::uint32_t>(frames.size() * 4);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own eight-byte header: 4 for "WAVE", 24 for the format chunk
    // and 8 for the data header make 36.
    putLE(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    putLE(out, 16, 4);
    putLE(out, 3, 2); // IEEE float
    putLE(out, channels, 2);
    putLE(out, sampleRate, 4);
    // Bytes per second, then bytes per frame: stereo at 48000 Hz gives 384000 and 8.
    putLE(out, sampleRate * channels * 4, 4);
    putLE(out, channels * 4, 2);
    putLE(out, 32, 2);
    out.write("data", 4);
    putLE(out, dataBytes, 4);
    out.write(reinterpret_cast<const char *>(frames.data()), dataBytes);
    EXPECT_TRUE(out.good()) << path;
}

bool runFfmpeg(const std::vector<std::string> &arguments) {
    const char *tool = "/usr/bin/ffmpeg";
    if (!std::filesystem::exists(tool)) {
        ADD_FAILURE() << "ffmpeg is not installed";
        return false;
    }
    std::vector<std::string> words{tool, "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The pointers lead into the strings of `words`, so they are taken only after the last
    // insertion, which could have moved the strings.
    std::vector<char *> argv;
    for (auto &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, tool, nullptr, nullptr, argv.data(), environ) != 0) {
        ADD_FAILURE() << "couldn't start ffmpeg";
        return false;
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The exit status has meaning only after a normal exit, so WIFEXITED is tested first and a
    // child ended by a signal counts as failed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ffmpeg failed";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double autocorrelationPitch(const float *samples, std::size_t count, double sampleRate) {
    const auto shortest = static_cast<std::size_t>(sampleRate / 500), longest = static_cast<std::size_t>(sampleRate / 80);
    // Two extra places let the peak search read the neighbour at longest + 1. At 48000 Hz the lags
    // run from 96 to 600.
    std::vector<double> scores(longest + 2, 0.0);
    for (std::size_t lag = shortest; lag <= longest + 1; ++lag) {
        double product = 0, energyA = 0, energyB = 0;
        for (std::size_t n = 0; n + lag < count; ++n) {
            product += samples[n] * samples[n + lag];
            energyA += samples[n] * samples[n];
            energyB += samples[n + lag] * samples[n + lag];
        }
        scores[lag] = product / std::sqrt(energyA * energyB + 1e-12);
    }
    const double best = *std::max_element(scores.begin(), scores.end());
    // The first peak within 90 percent of the best wins. A 200 Hz tone at 48000 Hz peaks at lag
    // 240 and again at 480; taking the earlier one gives 200 Hz and not 100.
    for (std::size_t lag = shortest + 1; lag <= longest; ++lag)
        if (scores[lag] >= 0.9 * best && scores[lag] >= scores[lag - 1] && scores[lag] >= scores[lag + 1])
            return sampleRate / static_cast<double>(lag);
    return 0;
}

} // namespace sonvale::testing
