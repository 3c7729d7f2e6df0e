#pragma once

#include <complex>
#include <cstddef>
#include <memory>

namespace sonvale::platform::math {

// Unscaled forward DFT of a real signal of fixed length n: X[k] = Σ x[j]·e^(−2πikj/n) for k = 0 … n/2
// (the other half mirrors these). Any length of 1 or more is served. The plan and scratch are made once,
// so a transform allocates nothing; one instance serves one transform at a time. The transform runs in
// double precision: in single precision a bin 50 dB below a frame's loudest was off by over 1e-4 in the
// logarithm of its power, for about a tenth more time in a log-mel front end.
class RealFFT {
public:
    explicit RealFFT(std::size_t length);
    ~RealFFT();
    RealFFT(const RealFFT &) = delete;
    RealFFT &operator=(const RealFFT &) = delete;

    std::size_t length() const noexcept { return length_; }
    std::size_t binCount() const noexcept { return length_ / 2 + 1; }

    // `input` holds length() samples, `spectrum` receives binCount() values.
    void forward(const float *input, std::complex<float> *spectrum);
    // |X[k]|² for k < binCount().
    void powerSpectrum(const float *input, float *power);
    void powerSpectrum(const double *input, float *power);

private:
    struct Plan;

    std::size_t length_;
    std::unique_ptr<Plan> plan_;
};

} // namespace sonvale::platform::math
