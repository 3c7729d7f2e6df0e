#pragma once

#include "platform/ml/runtime/Tensor.hpp"

#include <array>
#include <cstddef>
#include <vector>

namespace sonvale::platform::ml {

// An operation's outputs in declaration order. Up to three live inside the object, so an operation hands
// its results over without a heap allocation, and `return {tensor}` moves a new tensor in where a list of
// tensors would copy it. More outputs (or a vector handed over) are kept in a vector.
class KernelOutputs {
public:
    KernelOutputs() = default;
    KernelOutputs(Tensor first);
    KernelOutputs(Tensor first, Tensor second);
    KernelOutputs(Tensor first, Tensor second, Tensor third);
    KernelOutputs(std::vector<Tensor> tensors);

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    Tensor &operator[](std::size_t index) noexcept { return data()[index]; }
    const Tensor &operator[](std::size_t index) const noexcept { return data()[index]; }
    Tensor *begin() noexcept { return data(); }
    Tensor *end() noexcept { return data() + size_; }
    const Tensor *begin() const noexcept { return data(); }
    const Tensor *end() const noexcept { return data() + size_; }
    void push_back(Tensor tensor);

private:
    static constexpr std::size_t kInline = 3;
    std::array<Tensor, kInline> inline_;
    std::vector<Tensor> spilled_;
    std::size_t size_ = 0;
    bool isSpilled_ = false;

    Tensor *data() noexcept { return isSpilled_ ? spilled_.data() : inline_.data(); }
    const Tensor *data() const noexcept { return isSpilled_ ? spilled_.data() : inline_.data(); }
};

} // namespace sonvale::platform::ml
