#include "platform/math/RealFFT.hpp"

#include <fftw3.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

namespace sonvale::platform::math {


namespace {

// FFTW's planner keeps process-wide tables and is not thread-safe; executing a plan is.
std::mutex &plannerMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

// The plan works on its own aligned buffers (it may use SIMD loads that the caller's arrays cannot be
// assumed to allow): a transform widens the input into them and narrows the spectrum out. Plans are estimated, not
// measured, so the same length always runs the same algorithm and gives the same bits.
struct RealFFT::Plan {
    double *input = nullptr;
    fftw_complex *spectrum = nullptr;
    fftw_plan plan = nullptr;

    explicit Plan(std::size_t length) {
        const int n = static_cast<int>(length);
        input = fftw_alloc_real(length);
        spectrum = fftw_alloc_complex(length / 2 + 1);
        if (input != nullptr && spectrum != nullptr) {
            std::lock_guard lock(plannerMutex());
            plan = fftw_plan_dft_r2c_1d(n, input, spectrum, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        }
        if (plan == nullptr) {
            release();
            throw std::bad_alloc();
        }
    }
    ~Plan() { release(); }
    Plan(const Plan &) = delete;
    Plan &operator=(const Plan &) = delete;

    void release() {
        if (plan != nullptr) {
            std::lock_guard lock(plannerMutex());
            fftw_destroy_plan(plan);
        }
        fftw_free(input);
        fftw_free(spectrum);
    }

    template <typename Sample> void transform(const Sample *samples, std::size_t length) {
        std::copy_n(samples, length, input); // widened to double
        fftw_execute(plan);
    }

    void power(std::size_t bins, float *out) const {
        for (std::size_t k = 0; k < bins; ++k) {
            const double re = spectrum[k][0];
            const double im = spectrum[k][1];
            out[k] = static_cast<float>(re * re + im * im);
        }
    }
};

RealFFT::RealFFT(std::size_t length) : length_(length) {
    if (length == 0 || length > static_cast<std::size_t>(1) << 30) {
        throw std::invalid_argument("FFT length must be between 1 and 2^30, got " + std::to_string(length));
    }
    plan_ = std::make_unique<Plan>(length);
}

RealFFT::~RealFFT() = default;

void RealFFT::forward(const float *input, std::complex<float> *spectrum) {
    plan_->transform(input, length_);
    for (std::size_t k = 0; k < binCount(); ++k)
        spectrum[k] = {static_cast<float>(plan_->spectrum[k][0]), static_cast<float>(plan_->spectrum[k][1])};
}

void RealFFT::powerSpectrum(const float *input, float *power) {
    plan_->transform(input, length_);
    plan_->power(binCount(), power);
}

void RealFFT::powerSpectrum(const double *input, float *power) {
    plan_->transform(input, length_);
    plan_->power(binCount(), power);
}

} // namespace sonvale::platform::math
