#include "platform/math/RealFFT.hpp"

#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonvale::platform::math {

static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>), "kiss_fft_cpx must be layout-compatible");

// The library's real transform needs an even length; odd lengths go through the complex transform with a
// zero imaginary part.
struct RealFFT::Plan {
    kiss_fftr_cfg real = nullptr;
    kiss_fft_cfg complex = nullptr;
    std::vector<kiss_fft_cpx> complexIn;
    std::vector<kiss_fft_cpx> complexOut;
    std::vector<kiss_fft_cpx> spectrum;

    explicit Plan(std::size_t length) : spectrum(length / 2 + 1) {
        const int n = static_cast<int>(length);
        if (length % 2 == 0) {
            real = kiss_fftr_alloc(n, 0, nullptr, nullptr);
        } else {
            complex = kiss_fft_alloc(n, 0, nullptr, nullptr);
            complexIn.resize(length);
            complexOut.resize(length);
        }
        if (real == nullptr && complex == nullptr)
            throw std::bad_alloc();
    }
    ~Plan() {
        kiss_fftr_free(real);
        kiss_fft_free(complex);
    }
    Plan(const Plan &) = delete;
    Plan &operator=(const Plan &) = delete;

    void transform(const float *input, kiss_fft_cpx *output) {
        if (real != nullptr) {
            kiss_fftr(real, input, output);
            return;
        }
        for (std::size_t i = 0; i < complexIn.size(); ++i)
            complexIn[i] = {input[i], 0.0f};
        kiss_fft(complex, complexIn.data(), complexOut.data());
        std::copy_n(complexOut.begin(), spectrum.size(), output);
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
    plan_->transform(input, reinterpret_cast<kiss_fft_cpx *>(spectrum));
}

void RealFFT::powerSpectrum(const float *input, float *power) {
    plan_->transform(input, plan_->spectrum.data());
    for (std::size_t k = 0; k < plan_->spectrum.size(); ++k) {
        const kiss_fft_cpx bin = plan_->spectrum[k];
        power[k] = bin.r * bin.r + bin.i * bin.i;
    }
}

} // namespace sonvale::platform::math
