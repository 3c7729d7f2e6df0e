#include "platform/math/RealFFT.hpp"

#include <fftw3.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

namespace sonvale::platform::math {

static_assert(sizeof(fftwf_complex) == sizeof(std::complex<float>), "fftwf_complex must be layout-compatible");

namespace {

// FFTW's planner keeps process-wide tables and is not thread-safe; executing a plan is.
std::mutex &plannerMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

// The plan works on its own aligned buffers (it may use SIMD loads that the caller's arrays cannot be
// assumed to allow): a transform copies the input in and the spectrum out. Plans are estimated, not
// measured, so the same length always runs the same algorithm and gives the same bits.
struct RealFFT::Plan {
    float *input = nullptr;
    fftwf_complex *spectrum = nullptr;
    fftwf_plan plan = nullptr;

    explicit Plan(std::size_t length) {
        const int n = static_cast<int>(length);
        input = fftwf_alloc_real(length);
        spectrum = fftwf_alloc_complex(length / 2 + 1);
        if (input != nullptr && spectrum != nullptr) {
            std::lock_guard lock(plannerMutex());
            plan = fftwf_plan_dft_r2c_1d(n, input, spectrum, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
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
            fftwf_destroy_plan(plan);
        }
        fftwf_free(input);
        fftwf_free(spectrum);
    }

    void transform(const float *samples, std::size_t length) {
        std::copy_n(samples, length, input);
        fftwf_execute(plan);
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
    std::copy_n(reinterpret_cast<const std::complex<float> *>(plan_->spectrum), binCount(), spectrum);
}

void RealFFT::powerSpectrum(const float *input, float *power) {
    plan_->transform(input, length_);
    const std::size_t bins = binCount();
    for (std::size_t k = 0; k < bins; ++k) {
        const float re = plan_->spectrum[k][0];
        const float im = plan_->spectrum[k][1];
        power[k] = re * re + im * im;
    }
}

} // namespace sonvale::platform::math
