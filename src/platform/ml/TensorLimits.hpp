#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace sonvale::platform::ml {

// Largest tensor the runtime will create or read: model files are untrusted, and a declared shape must
// not be able to ask for more memory than any real speech model needs.
inline constexpr std::int64_t kMaxTensorElements = std::int64_t{1} << 30;

// A shape whose element count overflows or exceeds the cap.
class TensorSizeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::int64_t checkedMultiply(std::int64_t a, std::int64_t b);
std::int64_t checkedAdd(std::int64_t a, std::int64_t b);
// Product of the dimensions; throws `TensorSizeError` on a negative size, an overflow or a product over the cap.
std::int64_t checkedElementCount(std::span<const std::int64_t> shape);

} // namespace sonvale::platform::ml
