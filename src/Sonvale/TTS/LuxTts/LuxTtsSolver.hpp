#pragma once

#include <cstdint>
#include <span>
#include <vector>

// The numeric rules of the LuxTTS flow-matching solver.
namespace sonvale::LuxTtsSolver {

// numSteps + 1 times from 0 to 1 on the shifted grid t = shift·s / ((shift − 1)·s + 1), s = j / numSteps.
// With 4 steps and shift 0.5: 0, 1/7, 1/3, 3/5, 1. numSteps must be at least 1.
std::vector<double> timeSteps(int numSteps, double tShift);

// The token each of `featuresLength` frames is conditioned on: per = featuresLength / tokensCount frames
// per token, then the pad slot (index tokensCount) for the tail. Throws LuxTtsError::degenerateDuration
// when there is less than one frame per token. tokensCount must be at least 1.
std::vector<std::int64_t> tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength);

// promptFrames + ceil(promptFrames / promptTokenCount × textTokenCount / speed), in double precision in
// that order. An estimate that is not finite or does not fit a signed 64-bit integer (only an extremely
// small speed gives one) throws LuxTtsError::inputTooLong.
std::int64_t featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                            double speed);

// One anchored Euler step: x1 = x + (1 − tCur)·v is the last step's result; otherwise the state moves to
// (1 − tNext)·x0 + tNext·x1 with x0 = x − tCur·v. x and v have the same length.
std::vector<double> anchorEulerUpdate(std::span<const double> x, std::span<const double> v, double tCur, double tNext,
                                      bool isLast);

// The engine's starting noise: `count` standard-normal values, two SplitMix64 draws each (the cosine of
// a Box–Muller pair, in double precision, stored as float). The generator starts at the seed, or at
// 0xdeadbeefcafebabe for seed 0.
std::vector<float> gaussianNoise(std::size_t count, std::uint64_t seed);

} // namespace sonvale::LuxTtsSolver
