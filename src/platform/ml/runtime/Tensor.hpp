#pragma once

#include "platform/ml/mil/MilTypes.hpp"
#include "platform/ml/runtime/Shape.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sonvale::platform::ml {

// A dense row-major value inside the interpreter. Floating types are held as float (an fp16 tensor holds
// values already rounded to binary16), integers and booleans as int64, a string as text. Storage is
// shared and never written after the tensor is made, so constants can be handed to every prediction.
class Tensor {
public:
    Tensor() = default;

    static Tensor floats(mil::DType type, Shape shape, std::vector<float> values);
    // Values the type already holds exactly (for example widened from a half-precision buffer): kept
    // as they are, without a rounding pass.
    static Tensor representable(mil::DType type, Shape shape, std::vector<float> values);
    // Float values in memory the tensor does not own (a caller's array), kept alive by `owner` and read in
    // place: no copy is made, and no operation writes over them (such a tensor is never a sole holder).
    // The values must already be ones the type holds exactly.
    static Tensor borrowed(mil::DType type, Shape shape, std::shared_ptr<const float> values);
    static Tensor ints(mil::DType type, Shape shape, std::vector<std::int64_t> values);
    static Tensor text(std::string value);
    // A zero tensor of any numeric type.
    static Tensor zeros(mil::DType type, Shape shape);
    static Tensor scalarInt(std::int64_t value, mil::DType type = mil::DType::int32);
    static Tensor scalarFloat(float value, mil::DType type = mil::DType::fp32);

    mil::DType dtype() const noexcept { return dtype_; }
    const Shape &shape() const noexcept { return shape_; }
    std::size_t rank() const noexcept { return shape_.size(); }
    std::int64_t count() const noexcept { return count_; }
    bool isFloat() const noexcept { return floats_ != nullptr || borrowed_ != nullptr; }
    // Whether the float values live in memory the tensor does not own (see `borrowed`).
    bool isBorrowed() const noexcept { return borrowed_ != nullptr; }
    bool isString() const noexcept { return dtype_ == mil::DType::string; }

    const float *f() const noexcept { return data_; }
    const std::int64_t *i() const noexcept { return ints_ ? ints_->data() : nullptr; }
    const std::string &str() const noexcept { return text_; }
    // Identity of the storage, shared by tensors that view the same values under other shapes.
    const void *storage() const noexcept {
        return isFloat() ? static_cast<const void *>(data_) : static_cast<const void *>(ints_.get());
    }
    // Bytes the values take in memory.
    std::int64_t byteSize() const noexcept {
        return isFloat() ? count_ * std::int64_t{sizeof(float)}
               : ints_   ? count_ * std::int64_t{sizeof(std::int64_t)}
                         : std::int64_t(text_.size());
    }

    // Element as a double, whatever the storage; 0 for a string, so that a number-reading operation
    // handed a string by a malformed program stays memory-safe.
    double at(std::int64_t index) const noexcept {
        if (isFloat())
            return data_[index];
        return ints_ ? static_cast<double>((*ints_)[static_cast<std::size_t>(index)]) : 0.0;
    }
    std::vector<float> toFloats() const;
    std::vector<std::int64_t> toInts() const;
    // The values as integers, as `toInts` gives them, held as a shape: no allocation up to its inline rank.
    Shape toShape() const;

    // The single element of a one-element tensor; throws when the tensor has another count.
    std::int64_t asInt() const;
    double asDouble() const;
    bool asBool() const;

    // Whether this tensor is the only holder of its float values: no other tensor, view or array shares
    // them, so nothing else can see them change.
    bool soleHolder() const noexcept { return floats_ != nullptr && floats_.use_count() == 1; }
    // The float values moved out of a sole holder, for an operation to write its result over them; the
    // tensor holds no values afterwards. Throws `KernelError` when others share them.
    std::vector<float> takeFloats();

    // The same values under another shape of equal count.
    Tensor reshaped(Shape shape) const;
    // The values converted to another type (fp16 rounds, integers truncate toward zero, bool is x != 0).
    Tensor castTo(mil::DType type) const;

private:
    mil::DType dtype_ = mil::DType::fp32;
    Shape shape_;
    std::int64_t count_ = 0;
    // Float values: owned (`floats_`) or borrowed (`borrowed_`); `data_` points at them either way.
    std::shared_ptr<const std::vector<float>> floats_;
    std::shared_ptr<const float> borrowed_;
    const float *data_ = nullptr;
    std::shared_ptr<const std::vector<std::int64_t>> ints_;
    std::string text_;
};

// A double as an int64, truncated toward zero and saturated at the type's ends (NaN gives 0): values
// from untrusted programs must never reach an out-of-range conversion.
std::int64_t saturatingInt(double value) noexcept;

// Dense row-major strides of a shape.
Shape rowMajorStrides(const Shape &shape);
std::string shapeText(const Shape &shape);

} // namespace sonvale::platform::ml
