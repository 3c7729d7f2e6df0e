#include "platform/ml/Float16.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace sonvale::platform::ml {

float halfToFloat(std::uint16_t half) noexcept {
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1Fu;
    std::uint32_t mantissa = half & 0x3FFu;
    std::uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Subnormal: shift the leading one into the implicit position.
        std::uint32_t shifted = 0;
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            ++shifted;
        }
        mantissa &= 0x3FFu;
        bits = sign | ((113u - shifted) << 23) | (mantissa << 13);
    }
    return std::bit_cast<float>(bits);
}

std::uint16_t floatToHalf(float value) noexcept {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t exponent = (bits >> 23) & 0xFFu;
    std::uint32_t mantissa = bits & 0x7FFFFFu;
    if (exponent == 0xFF) {
        // Keep NaNs quiet and non-zero in their payload.
        return static_cast<std::uint16_t>(sign | 0x7C00u | (mantissa ? 0x200u | (mantissa >> 13) : 0u));
    }
    const int unbiased = static_cast<int>(exponent) - 127;
    if (unbiased > 15)
        return static_cast<std::uint16_t>(sign | 0x7C00u);
    if (unbiased >= -14) {
        std::uint32_t result = (static_cast<std::uint32_t>(unbiased + 15) << 10) | (mantissa >> 13);
        const std::uint32_t rest = mantissa & 0x1FFFu;
        if (rest > 0x1000u || (rest == 0x1000u && (result & 1u)))
            ++result; // may carry into the exponent: fine
        return static_cast<std::uint16_t>(sign | result);
    }
    if (unbiased < -25)
        return sign;
    // Subnormal half: value = m * 2^-24 with the implicit one made explicit.
    mantissa |= 0x800000u;
    const int shift = -unbiased - 14 + 13; // 14..24
    std::uint32_t result = mantissa >> shift;
    const std::uint32_t rest = mantissa & ((1u << shift) - 1u);
    const std::uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (result & 1u)))
        ++result;
    return static_cast<std::uint16_t>(sign | result);
}

namespace {

constexpr std::uint32_t kSignMask = 0x80000000u;
constexpr std::uint32_t kInfinity = 0x7F800000u;
constexpr std::uint32_t kSmallestNormalHalf = 0x38800000u; // 2^-14
constexpr std::uint32_t kHalfOverflow = 0x47800000u;       // 2^16: rounds to infinity and beyond

float roundedToHalf(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t magnitude = bits & ~kSignMask, sign = bits & kSignMask;
    if (magnitude >= kInfinity)
        return value;
    if (magnitude < kSmallestNormalHalf) {
        // Multiples of 2^-24, the half subnormals' step, which is also the float step at 0.75: the addition
        // rounds to nearest even and the subtraction is exact.
        const float rounded = (std::bit_cast<float>(magnitude) + 0.75f) - 0.75f;
        return std::bit_cast<float>(sign | std::bit_cast<std::uint32_t>(rounded));
    }
    // Keep 10 of the 23 mantissa bits, rounding to nearest even; a carry moves into the exponent.
    std::uint32_t rounded = (magnitude + 0xFFFu + ((magnitude >> 13) & 1u)) & ~0x1FFFu;
    if (rounded >= kHalfOverflow)
        rounded = kInfinity;
    return std::bit_cast<float>(sign | rounded);
}

} // namespace

void roundToHalf(float *values, std::size_t count) noexcept {
    for (std::size_t k = 0; k < count; ++k)
        values[k] = roundedToHalf(values[k]);
}

} // namespace sonvale::platform::ml

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace sonvale::platform::ml {
namespace {

void widenPortably(const std::uint16_t *halves, float *floats, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i)
        floats[i] = halfToFloat(halves[i]);
}

#if defined(__x86_64__)
__attribute__((target("f16c,avx"))) void widenWithF16C(const std::uint16_t *halves, float *floats,
                                                       std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i *>(halves + i));
        _mm256_storeu_ps(floats + i, _mm256_cvtph_ps(packed));
    }
    widenPortably(halves + i, floats + i, count - i);
}
#endif

void narrowPortably(const float *floats, std::uint16_t *halves, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i)
        halves[i] = floatToHalf(floats[i]);
}

#if defined(__x86_64__)
__attribute__((target("f16c,avx"))) void narrowWithF16C(const float *floats, std::uint16_t *halves,
                                                        std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i packed = _mm256_cvtps_ph(_mm256_loadu_ps(floats + i), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(halves + i), packed);
    }
    narrowPortably(floats + i, halves + i, count - i);
}
#endif

bool hasF16C() noexcept {
#if defined(__x86_64__)
    // F16C is read from the processor's feature bits: not every compiler (clang 14, used for fuzzing)
    // knows it by name; usable AVX, which it needs, also says the system saves the wide registers.
    static const bool available = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_F16C) != 0 && __builtin_cpu_supports("avx");
    }();
    return available;
#else
    return false;
#endif
}

} // namespace

void floatToHalf(const float *floats, std::uint16_t *halves, std::size_t count) noexcept {
#if defined(__x86_64__)
    if (hasF16C()) {
        narrowWithF16C(floats, halves, count);
        return;
    }
#endif
    narrowPortably(floats, halves, count);
}

void halfToFloat(const std::uint16_t *halves, float *floats, std::size_t count) noexcept {
#if defined(__x86_64__)
    if (hasF16C()) {
        widenWithF16C(halves, floats, count);
        return;
    }
#endif
    widenPortably(halves, floats, count);
}

} // namespace sonvale::platform::ml
