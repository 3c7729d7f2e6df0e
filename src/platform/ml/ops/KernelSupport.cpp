#include "platform/ml/ops/KernelSupport.hpp"

#include "platform/ml/TensorLimits.hpp"

namespace sonvale::platform::ml::kernels {

std::size_t normalizeAxis(std::int64_t axis, std::size_t rank) {
    const auto r = static_cast<std::int64_t>(rank);
    if (axis < -r || axis >= r) {
        throw KernelError("axis " + std::to_string(axis) + " is out of range for rank " + std::to_string(rank));
    }
    return static_cast<std::size_t>(axis < 0 ? axis + r : axis);
}

Shape broadcastShapes(const Shape &a, const Shape &b) {
    const std::size_t rank = std::max(a.size(), b.size());
    Shape result(rank, 1);
    for (std::size_t i = 0; i < rank; ++i) {
        const std::int64_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
        const std::int64_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
        if (da != db && da != 1 && db != 1) {
            throw KernelError("shapes " + shapeText(a) + " and " + shapeText(b) + " do not broadcast");
        }
        result[i] = da == 1 ? db : da;
    }
    return result;
}

Shape broadcastStrides(const Shape &shape, const Shape &target) {
    Shape strides(target.size(), 0);
    const Shape own = rowMajorStrides(shape);
    const std::size_t lead = target.size() - shape.size();
    for (std::size_t i = 0; i < shape.size(); ++i)
        strides[lead + i] = shape[i] == 1 ? 0 : own[i];
    return strides;
}

AxisSplit splitAround(const Shape &shape, std::size_t axis) {
    AxisSplit split;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i < axis)
            split.outer *= shape[i];
        else if (i == axis)
            split.axis = shape[i];
        else
            split.inner *= shape[i];
    }
    return split;
}

mil::DType promote(const Tensor &a, const Tensor &b) {
    if (a.isFloat())
        return a.dtype();
    if (b.isFloat())
        return b.dtype();
    return a.dtype();
}

Tensor makeLike(mil::DType type, Shape shape, const std::vector<double> &values) {
    if (mil::isFloating(type))
        return Tensor::floats(type, std::move(shape), std::vector<float>(values.begin(), values.end()));
    std::vector<std::int64_t> ints(values.size());
    for (std::size_t k = 0; k < values.size(); ++k)
        ints[k] = saturatingInt(values[k]);
    return Tensor::ints(type, std::move(shape), std::move(ints));
}

} // namespace sonvale::platform::ml::kernels

namespace sonvale::platform::ml::kernels {

std::int64_t elementCount(const Shape &shape) {
    try {
        return checkedElementCount(shape);
    } catch (const TensorSizeError &error) {
        throw KernelError("shape " + shapeText(shape) + ": " + error.what());
    }
}

FloatView::FloatView(const Tensor &tensor) : data_(tensor.f()) {
    if (data_ == nullptr) {
        converted_ = tensor.toFloats();
        data_ = converted_.data();
    }
}

Tensor pick(const Tensor &x, const Shape &shape, const std::vector<std::int64_t> &offsets) {
    for (auto offset : offsets)
        if (offset < 0 || offset >= x.count())
            throw KernelError("index outside the tensor");
    if (x.isString())
        throw KernelError("cannot index a string");
    if (x.isFloat()) {
        std::vector<float> values(offsets.size());
        for (std::size_t k = 0; k < offsets.size(); ++k)
            values[k] = x.f()[offsets[k]];
        return Tensor::floats(x.dtype(), shape, std::move(values));
    }
    std::vector<std::int64_t> values(offsets.size());
    for (std::size_t k = 0; k < offsets.size(); ++k)
        values[k] = x.i()[offsets[k]];
    return Tensor::ints(x.dtype(), shape, std::move(values));
}

Tensor stridedCopy(const Tensor &x, const Shape &shape, const Shape &strides, std::int64_t base) {
    std::vector<std::int64_t> offsets(static_cast<std::size_t>(elementCount(shape)));
    forEachBroadcast(shape, {strides}, [&](std::int64_t linear, const std::vector<std::int64_t> &at) {
        offsets[static_cast<std::size_t>(linear)] = base + at[0];
    });
    return pick(x, shape, offsets);
}

} // namespace sonvale::platform::ml::kernels
