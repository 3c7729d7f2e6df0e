/*
 * Compares a real-input transform with a direct sum in double precision, using seeded random
 * samples so that a failure can be repeated. One transform object serves both the complex spectrum
 * and the power spectrum.
 */
#include "platform/math/RealFFT.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

using sonvale::platform::math::RealFFT;

namespace {

// Computes just bins 0 to n / 2, as the rest of a real signal's spectrum mirrors them.
std::vector<std::complex<double>> naiveDft(const std::vector<float> &x) {
    const std::size_t n = x.size();
    std::vector<std::complex<double>> out(n / 2 + 1);
    for (std::size_t k = 0; k < out.size(); ++k) {
        for (std::size_t j = 0; j < n; ++j) {
            // Taking k * j modulo n drops whole turns and keeps the angle small and accurate. For
            // n = 400, k = 200, j = 399, 79800 becomes 200, half a turn.
            const double angle = -2.0 * std::numbers::pi * static_cast<double>(k * j % n) / static_cast<double>(n);
            out[k] += static_cast<double>(x[j]) * std::complex<double>(std::cos(angle), std::sin(angle));
        }
    }
    return out;
}

} // namespace

TEST(RealFFT, MatchesTheUnscaledDftForEvenAndOddLengths) {
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (std::size_t length : {1u, 2u, 7u, 400u, 512u}) {
        std::vector<float> x(length);
        for (auto &v : x)
            v = sample(generator);
        RealFFT fft(length);
        ASSERT_EQ(fft.binCount(), length / 2 + 1);
        std::vector<std::complex<float>> spectrum(fft.binCount());
        std::vector<float> power(fft.binCount());
        fft.forward(x.data(), spectrum.data());
        fft.powerSpectrum(x.data(), power.data());
        const auto expected = naiveDft(x);
        for (std::size_t k = 0; k < expected.size(); ++k) {
            EXPECT_NEAR(spectrum[k].real(), expected[k].real(), 1e-4) << length << " bin " << k;
            EXPECT_NEAR(spectrum[k].imag(), expected[k].imag(), 1e-4) << length << " bin " << k;
            // The tolerance is relative for powers above 1 and absolute below, where a relative
            // one would be too strict near zero.
            EXPECT_NEAR(power[k], std::norm(expected[k]), 1e-3 * std::max(1.0, std::norm(expected[k])))
                << length << " bin " << k;
        }
    }
}

TEST(RealFFT, RefusesAnEmptyLength) {
    EXPECT_THROW(RealFFT(0), std::invalid_argument);
}
