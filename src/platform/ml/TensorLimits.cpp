/*
 * Does 64-bit size arithmetic that throws where the plain operators would overflow, and derives a
 * shape's element count from it.
 */
#include "platform/ml/TensorLimits.hpp"

#include <string>

namespace sonvale::platform::ml {

std::int64_t checkedMultiply(std::int64_t a, std::int64_t b) {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        throw TensorSizeError("size overflows");
    return product;
}

std::int64_t checkedAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        throw TensorSizeError("size overflows");
    return sum;
}

std::int64_t checkedElementCount(std::span<const std::int64_t> shape) {
    // Starting at 1 makes an empty shape count as one element.
    std::int64_t count = 1;
    for (const std::int64_t size : shape) {
        if (size < 0)
            throw TensorSizeError("negative dimension " + std::to_string(size));
        count = checkedMultiply(count, size);
        // The cap itself is allowed: [1024, 1024, 1024] comes to exactly 2^30 and passes.
        if (count > kMaxTensorElements) {
            throw TensorSizeError("more than " + std::to_string(kMaxTensorElements) + " elements");
        }
    }
    return count;
}

} // namespace sonvale::platform::ml
