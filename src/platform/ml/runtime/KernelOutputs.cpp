#include "platform/ml/runtime/KernelOutputs.hpp"

#include <utility>

namespace sonvale::platform::ml {

KernelOutputs::KernelOutputs(Tensor first) {
    push_back(std::move(first));
}

KernelOutputs::KernelOutputs(Tensor first, Tensor second) {
    push_back(std::move(first));
    push_back(std::move(second));
}

KernelOutputs::KernelOutputs(Tensor first, Tensor second, Tensor third) {
    push_back(std::move(first));
    push_back(std::move(second));
    push_back(std::move(third));
}

KernelOutputs::KernelOutputs(std::vector<Tensor> tensors)
    : spilled_(std::move(tensors)), size_(spilled_.size()), isSpilled_(true) {}

void KernelOutputs::push_back(Tensor tensor) {
    if (!isSpilled_ && size_ < kInline) {
        inline_[size_++] = std::move(tensor);
        return;
    }
    if (!isSpilled_) {
        spilled_.reserve(size_ + 1);
        for (std::size_t k = 0; k < size_; ++k)
            spilled_.push_back(std::move(inline_[k]));
        isSpilled_ = true;
    }
    spilled_.push_back(std::move(tensor));
    ++size_;
}

} // namespace sonvale::platform::ml
