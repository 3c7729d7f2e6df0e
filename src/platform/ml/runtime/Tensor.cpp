/*
 * Builds tensors and converts their values between element types. Functions that take a vector of
 * values check its length against the shape, then keep floating values as 32-bit floats and
 * integers as 64-bit ones, with the declared type alongside. Float reads go through `data_`, which
 * points into an owned vector or into borrowed memory. Conversions from floats to integers other
 * than booleans pass through `wrapInteger`. On threads where recycling is on, float buffers return
 * to a cache when their last sharer goes.
 */
#include "platform/ml/runtime/Tensor.hpp"

#include "platform/math/ComputePool.hpp"
#include "platform/ml/Float16.hpp"
#include "platform/ml/TensorLimits.hpp"
#include "platform/ml/runtime/FloatBufferCache.hpp"
#include "platform/ml/runtime/KernelError.hpp"

#include <cmath>
#include <limits>
#include <mutex>

namespace sonvale::platform::ml {

using mil::DType;

namespace {

// Values rounded to fp16 per thread at the least when a large tensor's rounding is spread over the pool.
constexpr std::int64_t kRoundingGrain = 1 << 15;

std::int64_t countOf(const Shape &shape) {
    try {
        return checkedElementCount(shape);
    } catch (const TensorSizeError &error) {
        throw KernelError("shape " + shapeText(shape) + ": " + error.what());
    }
}

// Clamps rather than wraps: the fraction is cut toward zero, then the result is held to the type's
// range. For uint8, 300.7 becomes 300 and then 255, and -1.5 becomes -1 and then 0; an infinity
// ends at the nearer limit.
std::int64_t wrapInteger(double value, DType type) {
    // Taken out first, since NaN passes through the min and max below unchanged and its conversion
    // to an integer is undefined.
    if (std::isnan(value))
        return 0;
    const double truncated = std::trunc(value);
    auto clampTo = [&](double low, double high) {
        return static_cast<std::int64_t>(std::min(std::max(truncated, low), high));
    };
    switch (type) {
    case DType::int8:
        return clampTo(-128, 127);
    case DType::uint8:
        return clampTo(0, 255);
    case DType::int16:
        return clampTo(-32768, 32767);
    case DType::uint16:
        return clampTo(0, 65535);
    case DType::int32:
        return clampTo(-2147483648.0, 2147483647.0);
    case DType::uint32:
        return clampTo(0, 4294967295.0);
    default:
        return clampTo(-9.2e18, 9.2e18); // inside the int64 range, so the conversion is defined
    }
}

// Float values that go back to the cache when the last tensor sharing them is gone. Made with
// `make_shared`, the values' holder and the count of their sharers take one allocation.
struct RecycledFloats : std::vector<float> {
    explicit RecycledFloats(std::vector<float> values) : std::vector<float>(std::move(values)) {}
    RecycledFloats(const RecycledFloats &) = delete;
    RecycledFloats &operator=(const RecycledFloats &) = delete;
    ~RecycledFloats() { FloatBufferCache::shared().give(std::move(*this)); }
};

// Storage for the sharers' counts of recycled floats, itself recycled: a tensor made in a steady stream of
// predictions takes a block a tensor before it gave back instead of allocating one. At most
// `kKeptBlocks` wait, so a burst of tensors does not stay in memory.
template <typename T> class RecycledBlocks {
public:
    using value_type = T;

    RecycledBlocks() noexcept = default;
    // `std::allocate_shared` rebinds the allocator to its own block type, which needs this
    // conversion. Each type `T` has a shelf of its own, so the blocks on one shelf have one size.
    template <typename U> RecycledBlocks(const RecycledBlocks<U> &) noexcept {}

    T *allocate(std::size_t count) {
        if (count == 1) {
            std::lock_guard lock(shelf().mutex);
            if (!shelf().blocks.empty()) {
                void *block = shelf().blocks.back();
                shelf().blocks.pop_back();
                return static_cast<T *>(block);
            }
        }
        return std::allocator<T>().allocate(count);
    }

    void deallocate(T *block, std::size_t count) noexcept {
        if (count == 1) {
            std::lock_guard lock(shelf().mutex);
            if (shelf().blocks.size() < kKeptBlocks) {
                // Cannot throw inside this noexcept function: the shelf reserved room for
                // `kKeptBlocks` pointers when it was made.
                shelf().blocks.push_back(block);
                return;
            }
        }
        std::allocator<T>().deallocate(block, count);
    }

    friend bool operator==(const RecycledBlocks &, const RecycledBlocks &) noexcept { return true; }

private:
    static constexpr std::size_t kKeptBlocks = 1024;
    struct Shelf {
        std::mutex mutex;
        std::vector<void *> blocks;
        Shelf() { blocks.reserve(kKeptBlocks); }
    };
    // Never destroyed: a tensor outliving the other statics may still give its block back at exit.
    static Shelf &shelf() {
        static Shelf *const kept = new Shelf;
        return *kept;
    }
};

std::shared_ptr<const std::vector<float>> recycledStorage(std::vector<float> values) {
    // The count block remembers the concrete type, so `~RecycledFloats` runs although the returned
    // pointer is to a plain vector without a virtual destructor.
    return std::allocate_shared<RecycledFloats>(RecycledBlocks<RecycledFloats>(), std::move(values));
}

} // namespace

Tensor Tensor::floats(DType type, Shape shape, std::vector<float> values) {
    // A wrong count is not rounded but passed on, so that `representable` reports it.
    if (type == DType::fp16 && static_cast<std::int64_t>(values.size()) == countOf(shape))
        math::ComputePool::shared().parallelFor(
            static_cast<std::int64_t>(values.size()), kRoundingGrain, [&](std::int64_t first, std::int64_t end) {
                roundToHalf(values.data() + first, static_cast<std::size_t>(end - first));
            });
    return representable(type, std::move(shape), std::move(values));
}

// Does no rounding, so for fp16 the caller has to hand in values that already are half-precision
// numbers.
Tensor Tensor::representable(DType type, Shape shape, std::vector<float> values) {
    Tensor tensor;
    tensor.dtype_ = type;
    tensor.count_ = countOf(shape);
    if (static_cast<std::int64_t>(values.size()) != tensor.count_) {
        throw KernelError("a tensor of shape " + shapeText(shape) + " cannot hold " + std::to_string(values.size()) +
                          " values");
    }
    tensor.shape_ = std::move(shape);
    tensor.floats_ =
        FloatBufferCache::recyclingOnThisThread()
            ? recycledStorage(std::move(values))
            : std::shared_ptr<const std::vector<float>>(std::make_shared<std::vector<float>>(std::move(values)));
    tensor.data_ = tensor.floats_->data();
    return tensor;
}

// The memory must hold as many floats as the shape has elements, which cannot be checked from a
// pointer. Holding the shared pointer keeps its owner alive as long as the tensor; a null one is
// refused whatever the shape.
Tensor Tensor::borrowed(DType type, Shape shape, std::shared_ptr<const float> values) {
    Tensor tensor;
    tensor.dtype_ = type;
    tensor.count_ = countOf(shape);
    tensor.shape_ = std::move(shape);
    tensor.data_ = values.get();
    if (tensor.data_ == nullptr)
        throw KernelError("borrowed values need memory");
    tensor.borrowed_ = std::move(values);
    return tensor;
}

std::vector<float> Tensor::takeFloats() {
    if (!soleHolder())
        throw KernelError("the values are shared and cannot be taken");
    // Every float buffer is made as a mutable vector (see above); `const` only keeps sharers from writing.
    std::vector<float> values = std::move(*const_cast<std::vector<float> *>(floats_.get()));
    // The shape and count stay as they were although the values are gone, so the tensor must not
    // be read afterwards.
    floats_.reset();
    data_ = nullptr;
    return values;
}

// The values are stored as 64-bit integers whatever the type and are not clamped to it, so the
// caller brings them into range first, as `castTo` does.
Tensor Tensor::ints(DType type, Shape shape, std::vector<std::int64_t> values) {
    Tensor tensor;
    tensor.dtype_ = type;
    tensor.count_ = countOf(shape);
    if (static_cast<std::int64_t>(values.size()) != tensor.count_) {
        throw KernelError("a tensor of shape " + shapeText(shape) + " cannot hold " + std::to_string(values.size()) +
                          " values");
    }
    tensor.shape_ = std::move(shape);
    tensor.ints_ = std::make_shared<const std::vector<std::int64_t>>(std::move(values));
    return tensor;
}

Tensor Tensor::text(std::string value) {
    Tensor tensor;
    tensor.dtype_ = DType::string;
    tensor.count_ = 1;
    tensor.text_ = std::move(value);
    return tensor;
}

Tensor Tensor::zeros(DType type, Shape shape) {
    const auto count = static_cast<std::size_t>(countOf(shape));
    if (mil::isFloating(type))
        return floats(type, std::move(shape), std::vector<float>(count));
    return ints(type, std::move(shape), std::vector<std::int64_t>(count));
}

Tensor Tensor::scalarInt(std::int64_t value, DType type) {
    // The empty braces give a shape of rank zero, whose element count has to be 1 for the one
    // value to be accepted.
    return ints(type, {}, {value});
}

Tensor Tensor::scalarFloat(float value, DType type) {
    return floats(type, {}, {value});
}

std::vector<float> Tensor::toFloats() const {
    if (isFloat())
        return std::vector<float>(data_, data_ + count_);
    if (!ints_)
        throw KernelError("a string where numbers were expected");
    std::vector<float> values(static_cast<std::size_t>(count_));
    // Floats hold every integer exactly only up to 2^24: 16777217 becomes 16777216.
    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = static_cast<float>((*ints_)[k]);
    return values;
}

std::vector<std::int64_t> Tensor::toInts() const {
    if (ints_)
        return *ints_;
    if (!isFloat())
        throw KernelError("a string where numbers were expected");
    std::vector<std::int64_t> values(static_cast<std::size_t>(count_));
    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = wrapInteger(data_[k], DType::int64);
    return values;
}

// Each element becomes one dimension, whatever the tensor's own shape: the values 2, 3 and 4 give
// the shape [2, 3, 4].
Shape Tensor::toShape() const {
    if (!ints_ && !isFloat())
        throw KernelError("a string where numbers were expected");
    Shape values(static_cast<std::size_t>(count_));
    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = ints_ ? (*ints_)[k] : wrapInteger(data_[k], DType::int64);
    return values;
}

std::int64_t Tensor::asInt() const {
    // Tests the count and not the rank, so a tensor of shape [1, 1] is accepted as well as a
    // scalar. A string also counts as one element and needs its own test.
    if (count_ != 1 || isString())
        throw KernelError("expected one number, got a tensor of shape " + shapeText(shape_));
    return isFloat() ? wrapInteger(data_[0], DType::int64) : (*ints_)[0];
}

double Tensor::asDouble() const {
    if (count_ != 1 || isString())
        throw KernelError("expected one number, got a tensor of shape " + shapeText(shape_));
    return at(0);
}

bool Tensor::asBool() const {
    // NaN counts as true, since it compares unequal to 0.
    return asDouble() != 0;
}

Tensor Tensor::reshaped(Shape shape) const {
    Tensor tensor = *this;
    if (countOf(shape) != count_) {
        throw KernelError("cannot reshape " + shapeText(shape_) + " to " + shapeText(shape));
    }
    // The values keep their order and `count_` needs no update: [2, 6] can become [3, 4] because
    // both count 12.
    tensor.shape_ = std::move(shape);
    return tensor;
}

Tensor Tensor::castTo(DType type) const {
    if (isString() || type == DType::string)
        throw KernelError("cannot cast to or from a string");
    if (type == dtype_)
        return *this;
    if (mil::isFloating(type)) {
        Tensor result = floats(type, shape_, toFloats());
        return result;
    }
    std::vector<std::int64_t> values(static_cast<std::size_t>(count_));
    for (std::size_t k = 0; k < values.size(); ++k) {
        const double value = at(static_cast<std::int64_t>(k));
        // Booleans test for nonzero before any fraction is cut: 0.5 becomes 1 as a boolean but 0
        // as int32. NaN likewise becomes 1 as a boolean and 0 as an integer.
        values[k] = type == DType::boolean ? (value != 0 ? 1 : 0) : wrapInteger(value, type);
    }
    return ints(type, shape_, std::move(values));
}

std::int64_t saturatingInt(double value) noexcept {
    return wrapInteger(value, DType::int64);
}

Shape rowMajorStrides(const Shape &shape) {
    Shape strides(shape.size(), 1);
    // For [2, 3, 4] this fills in 4 and then 12 to give [12, 4, 1]. The first dimension is not
    // used, and the loop ends at once for ranks 0 and 1.
    for (std::size_t i = shape.size(); i-- > 1;)
        strides[i - 1] = strides[i] * shape[i];
    return strides;
}

std::string shapeText(const Shape &shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

} // namespace sonvale::platform::ml
