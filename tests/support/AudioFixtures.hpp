#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sonvale::testing {

// A sine tone of `frames` samples.
std::vector<float> sineWave(double frequency, double sampleRate, std::size_t frames, float amplitude = 0.5f);

// The root mean square of `samples` (0 when there are none).
double rootMeanSquare(const std::vector<float> &samples);

// Interleaves per-channel signals of equal length.
std::vector<float> interleave(const std::vector<std::vector<float>> &channels);

// Writes a 32-bit float WAV file of interleaved frames.
void writeFloatWav(const std::filesystem::path &path, int sampleRate, int channels, const std::vector<float> &frames);

// The pitch of a voiced stretch in Hz (0 when none is found): the shortest lag between 80 and 500 Hz
// whose normalized autocorrelation is a local peak close to the best one (longer lags repeat the period
// and score as high).
double autocorrelationPitch(const float *samples, std::size_t count, double sampleRate);

// Runs /usr/bin/ffmpeg quietly with the given arguments after "-y"; fails the current test when it
// does not exit with 0 (or is not installed), and returns whether it succeeded.
bool runFfmpeg(const std::vector<std::string> &arguments);

} // namespace sonvale::testing
