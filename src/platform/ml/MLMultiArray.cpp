/*
 * Implements strided numeric arrays whose copies share one block of memory. Each constructor
 * validates the layout first, then places shape, strides, memory and deallocator in a shared
 * Storage, while the data pointer, element type and count are held by each copy. Element access
 * turns a logical index or a multi-index into an offset counted in elements, then goes through
 * readAt or writeAt, which convert between double and the stored type. Float transfers bypass that
 * route for dense float32 and float16 arrays and copy or convert the whole run at once.
 */
#include "platform/ml/MLMultiArray.hpp"

#include "platform/ml/Float16.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/TensorLimits.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <utility>

namespace sonvale::platform::ml {

namespace {

constexpr std::size_t kAlignment = 64;

[[noreturn]] void fail(const std::string &message) {
    throw MLModelError(MLModelErrorCode::parameters, message);
}

std::string joined(const std::vector<std::int64_t> &values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i)
        text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}

// Offset of the last element reachable through the strides, plus one: the storage the array needs.
std::int64_t spanInElements(const std::vector<std::int64_t> &shape, const std::vector<std::int64_t> &strides) {
    // Shape [2, 3] with strides [4, 1] ends at offset 1 × 4 + 2 × 1 = 6, so it needs 7 elements of
    // storage for its 6 values. Rank 0 skips the loop and needs 1.
    std::int64_t last = 0;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // With a zero dimension there is no last element, and shape[i] - 1 would be negative.
        if (shape[i] == 0)
            return 0;
        last = checkedAdd(last, checkedMultiply(shape[i] - 1, strides[i]));
    }
    return last + 1;
}

} // namespace

// Lives behind a shared_ptr, so its destructor, and with it the deallocator, runs once when the
// last holder lets go. Copying is deleted because a second Storage would release the same memory
// again. An empty deallocator leaves the memory to the caller.
struct MLMultiArray::Storage {
    std::vector<std::int64_t> shape;
    std::vector<std::int64_t> strides;
    void *memory = nullptr;
    Deallocator deallocator;

    Storage(std::vector<std::int64_t> shapeIn, std::vector<std::int64_t> stridesIn)
        : shape(std::move(shapeIn)), strides(std::move(stridesIn)) {}
    Storage(const Storage &) = delete;
    Storage &operator=(const Storage &) = delete;
    ~Storage() {
        if (deallocator)
            deallocator(memory);
    }
};

const char *dataTypeName(MLMultiArrayDataType type) {
    switch (type) {
    case MLMultiArrayDataType::float16:
        return "Float16";
    case MLMultiArrayDataType::float32:
        return "Float32";
    case MLMultiArrayDataType::float64:
        return "Float64";
    case MLMultiArrayDataType::int8:
        return "Int8";
    case MLMultiArrayDataType::int32:
        return "Int32";
    }
    return "Unknown";
}

std::size_t elementSize(MLMultiArrayDataType type) {
    switch (type) {
    case MLMultiArrayDataType::float16:
        return 2;
    case MLMultiArrayDataType::float32:
    case MLMultiArrayDataType::int32:
        return 4;
    case MLMultiArrayDataType::float64:
        return 8;
    case MLMultiArrayDataType::int8:
        return 1;
    }
    // Reached only by a number cast to the enumeration; checkLayout relies on this throw to refuse
    // unknown types.
    fail("unknown array data type " + std::to_string(static_cast<int>(type)));
}

MLMultiArray::MLMultiArray() : MLMultiArray(std::vector<std::int64_t>{0}, MLMultiArrayDataType::float32) {}

// The shape is copied into the first argument, not moved, because denseStrides reads it in the
// same call and the order of argument evaluation is not fixed.
MLMultiArray::MLMultiArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType)
    : MLMultiArray(shape, dataType, denseStrides(shape)) {}

MLMultiArray::MLMultiArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
                           std::vector<std::int64_t> strides)
    : dataType_(dataType) {
    checkLayout(shape, strides);
    // checkLayout must come first: it proves that this product fits in a std::int64_t. The size is
    // then rounded up, so 100 bytes become 128 and 0 bytes become 64.
    const std::size_t bytes = static_cast<std::size_t>(spanInElements(shape, strides)) * elementSize(dataType_);
    // aligned_alloc wants a multiple of the alignment, and a zero-element array still gets a valid pointer.
    const std::size_t allocated = (bytes + kAlignment - 1) / kAlignment * kAlignment + (bytes == 0 ? kAlignment : 0);
    // Created before the memory is allocated, so a failure here leaks nothing. The parameters are
    // moved from afterwards, which is why the error text below takes the shape from storage.
    auto storage = std::make_shared<Storage>(std::move(shape), std::move(strides));
    void *memory = std::aligned_alloc(kAlignment, allocated);
    if (memory == nullptr) {
        throw MLModelError(MLModelErrorCode::generic, "could not allocate " + std::to_string(allocated) +
                                                          " bytes for an array of shape " + joined(storage->shape));
    }
    // Clears the gaps between strided elements and the rounded-up tail as well as the elements.
    std::memset(memory, 0, allocated);
    storage->memory = memory;
    storage->deallocator = [](void *pointer) { std::free(pointer); };
    storage_ = std::move(storage);
    data_ = memory;
}

MLMultiArray::MLMultiArray(void *data, std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
                           std::vector<std::int64_t> strides, Deallocator deallocator)
    : data_(data), dataType_(dataType) {
    if (data == nullptr)
        fail("an array over caller memory needs a data pointer");
    // A refused layout throws before the deallocator is stored, so it does not run and the caller
    // still owns the data.
    checkLayout(shape, strides);
    auto storage = std::make_shared<Storage>(std::move(shape), std::move(strides));
    storage->memory = data;
    storage->deallocator = std::move(deallocator);
    storage_ = std::move(storage);
}

const std::vector<std::int64_t> &MLMultiArray::shape() const noexcept {
    return storage_->shape;
}

const std::vector<std::int64_t> &MLMultiArray::strides() const noexcept {
    return storage_->strides;
}

// Sets count_ besides validating, so each constructor has to call it, and dataType_ must already
// be initialized.
void MLMultiArray::checkLayout(const std::vector<std::int64_t> &shape, const std::vector<std::int64_t> &strides) {
    // Called only for its throw on an unknown element type.
    elementSize(dataType_);
    if (strides.size() != shape.size()) {
        fail("array shape " + joined(shape) + " and strides " + joined(strides) + " differ in rank");
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] < 0)
            fail("array shape " + joined(shape) + " has a negative dimension");
        // Zero is allowed: all positions along such a dimension then share the same storage.
        if (strides[i] < 0)
            fail("array strides " + joined(strides) + " have a negative stride");
    }
    try {
        count_ = checkedElementCount(shape);
        // The result is dropped because only the overflow check matters. Strides can push the byte
        // span past the limit even when the element count is small.
        checkedMultiply(spanInElements(shape, strides), static_cast<std::int64_t>(elementSize(dataType_)));
    } catch (const TensorSizeError &error) {
        fail("array shape " + joined(shape) + ": " + error.what());
    }
}

std::vector<std::int64_t> MLMultiArray::denseStrides(const std::vector<std::int64_t> &shape) {
    std::vector<std::int64_t> strides(shape.size(), 1);
    std::int64_t running = 1;
    // Works from the last dimension backwards, so [2, 3, 4] gives [12, 4, 1]. A size of zero or
    // less counts as 1, keeping the strides positive.
    for (std::size_t i = shape.size(); i-- > 0;) {
        strides[i] = running;
        // An oversized shape saturates here and is refused by the layout check that follows.
        if (__builtin_mul_overflow(running, shape[i] > 0 ? shape[i] : 1, &running))
            running = std::numeric_limits<std::int64_t>::max();
    }
    return strides;
}

bool MLMultiArray::isContiguous() const noexcept {
    const auto &shape = storage_->shape;
    const auto &strides = storage_->strides;
    std::int64_t running = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        // A dimension of size 1 is never stepped along, so its stride is ignored: [1, 4] with
        // strides [99, 1] is still dense.
        if (shape[i] != 1 && strides[i] != running)
            return false;
        running *= shape[i];
    }
    return true;
}

std::size_t MLMultiArray::byteLength() const noexcept {
    // The checked arithmetic cannot throw out of this noexcept method, because checkLayout has
    // already run it on the same shape and strides.
    return static_cast<std::size_t>(spanInElements(shape(), strides())) * elementSize(dataType_);
}

std::int64_t MLMultiArray::storageOffset(std::int64_t index) const noexcept {
    const auto &shape = storage_->shape;
    const auto &strides = storage_->strides;
    std::int64_t offset = 0;
    // Peels off coordinates from the last dimension with remainder and quotient. For shape [2, 3]
    // and strides [4, 1], index 5 gives 2 × 1, then 1 × 4, so offset 6. The index must be in
    // range, which also rules out a zero size and thus a division by zero.
    for (std::size_t i = shape.size(); i-- > 0;) {
        const std::int64_t size = shape[i];
        offset += (index % size) * strides[i];
        index /= size;
    }
    return offset;
}

// The offset counts elements, not bytes, since each case indexes a typed pointer. Every element
// type fits exactly in a double, so reading loses nothing.
double MLMultiArray::readAt(std::int64_t offset) const noexcept {
    switch (dataType_) {
    case MLMultiArrayDataType::float16:
        return halfToFloat(static_cast<const std::uint16_t *>(data_)[offset]);
    case MLMultiArrayDataType::float32:
        return static_cast<const float *>(data_)[offset];
    case MLMultiArrayDataType::float64:
        return static_cast<const double *>(data_)[offset];
    case MLMultiArrayDataType::int8:
        return static_cast<const std::int8_t *>(data_)[offset];
    case MLMultiArrayDataType::int32:
        return static_cast<const std::int32_t *>(data_)[offset];
    }
    return 0;
}

namespace {

// The limits are compared before the cast because converting an out-of-range double to an integer
// is undefined behavior. NaN fails the comparison with itself and becomes 0. For int8, 300 becomes
// 127 and -1.7 is cut to -1.
template <typename Integer> Integer saturated(double value) {
    if (!(value == value))
        return 0;
    if (value <= static_cast<double>(std::numeric_limits<Integer>::min()))
        return std::numeric_limits<Integer>::min();
    if (value >= static_cast<double>(std::numeric_limits<Integer>::max()))
        return std::numeric_limits<Integer>::max();
    return static_cast<Integer>(value);
}

} // namespace

// Counterpart of readAt, but it can lose precision: the narrower float types round and the integer
// types drop fractions and saturate.
void MLMultiArray::writeAt(std::int64_t offset, double value) noexcept {
    switch (dataType_) {
    case MLMultiArrayDataType::float16:
        static_cast<std::uint16_t *>(data_)[offset] = floatToHalf(static_cast<float>(value));
        return;
    case MLMultiArrayDataType::float32:
        static_cast<float *>(data_)[offset] = static_cast<float>(value);
        return;
    case MLMultiArrayDataType::float64:
        static_cast<double *>(data_)[offset] = value;
        return;
    case MLMultiArrayDataType::int8:
        static_cast<std::int8_t *>(data_)[offset] = saturated<std::int8_t>(value);
        return;
    case MLMultiArrayDataType::int32:
        static_cast<std::int32_t *>(data_)[offset] = saturated<std::int32_t>(value);
        return;
    }
}

double MLMultiArray::value(std::int64_t index) const {
    // An empty array refuses every index here, so storageOffset never sees its zero size.
    if (index < 0 || index >= count_) {
        fail("element " + std::to_string(index) + " is outside an array of " + std::to_string(count_) + " elements");
    }
    return readAt(storageOffset(index));
}

void MLMultiArray::setValue(std::int64_t index, double value) {
    if (index < 0 || index >= count_) {
        fail("element " + std::to_string(index) + " is outside an array of " + std::to_string(count_) + " elements");
    }
    writeAt(storageOffset(index), value);
}

namespace {

std::int64_t offsetOf(std::span<const std::int64_t> indices, const std::vector<std::int64_t> &shape,
                      const std::vector<std::int64_t> &strides) {
    if (indices.size() != shape.size()) {
        fail("a multi-index of rank " + std::to_string(indices.size()) + " does not address an array of shape " +
             joined(shape));
    }
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        // Each coordinate is checked on its own, since a wrong one can still land inside the
        // memory: in a dense [2, 3] array, [0, 4] would reach offset 4, which belongs to [1, 1].
        if (indices[i] < 0 || indices[i] >= shape[i]) {
            fail("index " + std::to_string(indices[i]) + " is outside dimension " + std::to_string(i) +
                 " of an array of shape " + joined(shape));
        }
        offset += indices[i] * strides[i];
    }
    return offset;
}

} // namespace

double MLMultiArray::value(std::span<const std::int64_t> indices) const {
    return readAt(offsetOf(indices, shape(), strides()));
}

void MLMultiArray::setValue(std::span<const std::int64_t> indices, double value) {
    writeAt(offsetOf(indices, shape(), strides()), value);
}

std::vector<float> MLMultiArray::toFloats() const {
    std::vector<float> values(static_cast<std::size_t>(count_));
    readFloats(values);
    return values;
}

void MLMultiArray::readFloats(std::span<float> values) const {
    const auto wanted = static_cast<std::int64_t>(values.size());
    if (wanted > count_)
        fail("cannot read " + std::to_string(wanted) + " elements from an array of " + std::to_string(count_));
    // An empty span may carry a null pointer, which memcpy must not receive even for zero bytes.
    if (wanted == 0)
        return;
    // In a dense array logical order equals storage order, so the first n elements are the first n
    // slots and a partial read can be bulk too.
    if (isContiguous() && dataType_ == MLMultiArrayDataType::float32) {
        std::memcpy(values.data(), data_, values.size() * sizeof(float));
    } else if (isContiguous() && dataType_ == MLMultiArrayDataType::float16) {
        halfToFloat(static_cast<const std::uint16_t *>(data_), values.data(), values.size());
    } else {
        // Covers padded layouts and the other element types, mapping every index separately;
        // float64 and large int32 values may round when narrowed to float.
        for (std::int64_t i = 0; i < wanted; ++i)
            values[static_cast<std::size_t>(i)] = static_cast<float>(readAt(storageOffset(i)));
    }
}

void MLMultiArray::assignFloats(std::span<const float> values) {
    const auto given = static_cast<std::int64_t>(values.size());
    // Checked before the first write, so an oversized input changes nothing. A shorter one leaves
    // the remaining elements as they were.
    if (given > count_)
        fail("cannot write " + std::to_string(given) + " elements into an array of " + std::to_string(count_));
    if (given == 0)
        return;
    if (isContiguous() && dataType_ == MLMultiArrayDataType::float32) {
        std::memcpy(data_, values.data(), values.size() * sizeof(float));
    } else if (isContiguous() && dataType_ == MLMultiArrayDataType::float16) {
        floatToHalf(values.data(), static_cast<std::uint16_t *>(data_), values.size());
    } else {
        for (std::int64_t i = 0; i < given; ++i)
            writeAt(storageOffset(i), values[static_cast<std::size_t>(i)]);
    }
}

std::string MLMultiArray::description() const {
    std::ostringstream text;
    text << "MultiArray (" << dataTypeName(dataType_);
    const auto &shape = storage_->shape;
    // A rank-0 array adds no sizes and reads, for example, "MultiArray (Int32)".
    for (std::size_t i = 0; i < shape.size(); ++i)
        text << (i ? " × " : " ") << shape[i];
    text << ")";
    return text.str();
}

} // namespace sonvale::platform::ml
