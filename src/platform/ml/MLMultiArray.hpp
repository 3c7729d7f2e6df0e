#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace sonvale::platform::ml {

// Element types of machine-learning arrays. The raw values are the runtime's own codes, which callers
// show in error texts ("got 65568").
enum class MLMultiArrayDataType : int {
    float16 = 65552,
    float32 = 65568,
    float64 = 65600,
    int8 = 131080,
    int32 = 131104,
};

// "Float16", "Float32", "Float64", "Int8", "Int32".
const char *dataTypeName(MLMultiArrayDataType type);
std::size_t elementSize(MLMultiArrayDataType type);

// A multi-dimensional array of numbers with a shape, per-dimension strides (in elements) and an element
// type. Like the platform object it stands for, it has reference semantics: copies share the same
// memory, so an array handed to a model as an output backing is the array the caller keeps.
//
// Element indices (`value(i)`, `setValue(i, v)`) run over the logical row-major order of the shape,
// whatever the strides, so padded and non-contiguous arrays read the same as dense ones.
class MLMultiArray {
public:
    using Deallocator = std::function<void(void *)>;

    // An empty rank-1 array of zero elements.
    MLMultiArray();

    // An owning array with dense row-major strides, 64-byte aligned and zero-filled.
    MLMultiArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType);

    // An owning array with the given strides; the buffer covers every element the strides reach.
    MLMultiArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType, std::vector<std::int64_t> strides);

    // An array over caller memory. The deallocator (if any) runs once when the last copy is released;
    // without one the caller keeps the memory alive for as long as the array is used.
    MLMultiArray(void *data, std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
                 std::vector<std::int64_t> strides, Deallocator deallocator = nullptr);

    // Copies share the memory and the layout, so copying allocates nothing; a moved-from array stays
    // the array it was.
    MLMultiArray(const MLMultiArray &) = default;
    MLMultiArray(MLMultiArray &&other) noexcept : MLMultiArray(static_cast<const MLMultiArray &>(other)) {}
    MLMultiArray &operator=(const MLMultiArray &) = default;
    MLMultiArray &operator=(MLMultiArray &&other) noexcept { return *this = static_cast<const MLMultiArray &>(other); }

    MLMultiArrayDataType dataType() const noexcept { return dataType_; }
    const std::vector<std::int64_t> &shape() const noexcept;
    const std::vector<std::int64_t> &strides() const noexcept;
    std::size_t rank() const noexcept { return shape().size(); }
    // Number of elements (1 for rank 0).
    std::int64_t count() const noexcept { return count_; }
    // Bytes the array spans from its data pointer to its last element (a padded array spans more than
    // count × element size).
    std::size_t byteLength() const noexcept;

    void *dataPointer() const noexcept { return data_; }
    // The data pointer owning a share of the memory: it keeps the memory alive as a copy of the array would.
    std::shared_ptr<void> sharedDataPointer() const noexcept { return {storage_, data_}; }
    template <typename T> T *data() const noexcept { return static_cast<T *>(data_); }

    // Dense row-major strides: each stride is the product of the sizes after it.
    bool isContiguous() const noexcept;
    static std::vector<std::int64_t> denseStrides(const std::vector<std::int64_t> &shape);

    // Element by logical row-major index; throws `MLModelError` when the index is out of range.
    double value(std::int64_t index) const;
    void setValue(std::int64_t index, double value);
    // Element by multi-index (one coordinate per dimension).
    double value(std::span<const std::int64_t> indices) const;
    void setValue(std::span<const std::int64_t> indices, double value);

    // Storage offset (in elements) of a logical row-major index, without range checks.
    std::int64_t storageOffset(std::int64_t index) const noexcept;

    // Whether both arrays refer to the same memory (the identity of the platform object).
    bool sharesStorageWith(const MLMultiArray &other) const noexcept { return data_ == other.data_; }
    // Whether this value is the only holder of its memory: no other copy of the array (nor a data
    // pointer taken from it) can see a write into it.
    bool soleHolder() const noexcept { return storage_ != nullptr && storage_.use_count() == 1; }

    // All elements as floats in logical row-major order.
    std::vector<float> toFloats() const;
    // The first `values.size()` elements as floats into `values`, in logical row-major order; throws
    // `MLModelError` when the array holds fewer. Dense float32 and float16 arrays convert in bulk.
    void readFloats(std::span<float> values) const;
    // Sets the first `values.size()` elements in logical row-major order (float16 rounds to nearest
    // even, integers saturate); throws `MLModelError` when the array holds fewer.
    void assignFloats(std::span<const float> values);

    std::string description() const;

private:
    struct Storage;

    // The memory with its shape and strides, shared by every copy.
    std::shared_ptr<Storage> storage_;
    void *data_ = nullptr;
    MLMultiArrayDataType dataType_ = MLMultiArrayDataType::float32;
    std::int64_t count_ = 0;

    void checkLayout(const std::vector<std::int64_t> &shape, const std::vector<std::int64_t> &strides);
    double readAt(std::int64_t offset) const noexcept;
    void writeAt(std::int64_t offset, double value) noexcept;
};

} // namespace sonvale::platform::ml
