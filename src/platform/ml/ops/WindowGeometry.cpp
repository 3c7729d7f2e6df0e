/*
 * Works out where a sliding window goes: strides, dilations, padding and output sizes for forward
 * windows and for transposed convolutions. Both entry points start from baseGeometry, which
 * right-aligns one to three spatial axes in fixed three-axis arrays, then settle the padding, and
 * only then compute the output sizes that depend on it. outputShape cuts the unused leading axes
 * off again.
 */
#include "platform/ml/ops/WindowGeometry.hpp"

#include "platform/ml/runtime/KernelError.hpp"
#include "platform/ml/runtime/OpContext.hpp"

#include <string>

namespace sonvale::platform::ml::kernels {

namespace {

constexpr std::size_t axes = WindowGeometry::axes;

// Per-axis values of an operand: `fallback` for every axis when absent.
std::vector<std::int64_t> perAxis(const OpContext &context, const std::string &name, std::size_t rank,
                                  std::int64_t fallback, std::int64_t minimum) {
    auto values = context.intsIfPresent(name).value_or(std::vector<std::int64_t>(rank, fallback));
    if (values.size() != rank)
        throw KernelError("'" + name + "' needs " + std::to_string(rank) + " values");
    for (auto value : values)
        if (value < minimum)
            throw KernelError("'" + name + "' holds " + std::to_string(value) + ", below " + std::to_string(minimum));
    return values;
}

// Places the trailing spatial axes into the three-axis arrays and checks the kernel fits.
WindowGeometry baseGeometry(const OpContext &context, const Shape &spatial, const Shape &kernel) {
    const std::size_t rank = kernel.size();
    if (rank == 0 || rank > axes || spatial.size() != rank)
        throw KernelError("a window needs 1 to 3 spatial axes matching the kernel");
    WindowGeometry geometry;
    geometry.spatialRank = rank;
    const auto strides = perAxis(context, "strides", rank, 1, 1);
    const auto dilations = perAxis(context, "dilations", rank, 1, 1);
    // A two-axis kernel gets lead 1 and fills entries 1 and 2. Entry 0 keeps its initial values,
    // which later loops over all three axes also use, dividing by its stride among other things.
    const std::size_t lead = axes - rank;
    for (std::size_t d = 0; d < rank; ++d) {
        if (kernel[d] < 1 || spatial[d] < 0)
            throw KernelError("kernel sizes must be positive");
        geometry.input[lead + d] = spatial[d];
        geometry.kernel[lead + d] = kernel[d];
        geometry.stride[lead + d] = strides[d];
        geometry.dilation[lead + d] = dilations[d];
    }
    return geometry;
}

void readCustomPads(const OpContext &context, WindowGeometry &geometry) {
    const std::size_t rank = geometry.spatialRank, lead = axes - rank;
    // The values are before and after pairs: [1, 2, 3, 4] pads the first spatial axis by 1 and 2,
    // the second by 3 and 4. The minimum of 0 rules out cropping through negative pads.
    const auto pads = perAxis(context, "pad", 2 * rank, 0, 0);
    for (std::size_t d = 0; d < rank; ++d) {
        geometry.padBefore[lead + d] = pads[2 * d];
        geometry.padAfter[lead + d] = pads[2 * d + 1];
    }
}

// "same" keeps ceil(i / s) outputs; the total padding is split with the odd element after ("same") or
// before ("same_lower"). The total has to account for the stride, not only the kernel.
void samePads(WindowGeometry &geometry, bool lower) {
    for (std::size_t d = 0; d < axes; ++d) {
        const std::int64_t i = geometry.input[d], s = geometry.stride[d];
        // For input 6, stride 2 and effective kernel 3 the target is 3 outputs, so the total is 2
        // * 3 - 6 + 3 - 2 = 1. The result can be negative when the stride exceeds the kernel,
        // hence the floor of 0.
        const std::int64_t total = std::max<std::int64_t>(0, s * ((i + s - 1) / s) - i + geometry.effectiveKernel(d) - s);
        const std::int64_t small = total / 2, large = total - small;
        geometry.padBefore[d] = lower ? large : small;
        geometry.padAfter[d] = lower ? small : large;
    }
}

void readPadding(const OpContext &context, WindowGeometry &geometry) {
    // Giving pads without a type implies custom. With an explicit type other than custom the pad
    // operand is not read.
    const std::string type = context.stringOr("pad_type", context.has("pad") ? "custom" : "valid");
    if (type == "custom")
        readCustomPads(context, geometry);
    else if (type == "same" || type == "same_lower")
        samePads(geometry, type == "same_lower");
    else if (type != "valid")
        throw KernelError("unknown pad_type '" + type + "'");
}

} // namespace

Shape WindowGeometry::outputShape() const {
    return Shape(output.end() - static_cast<std::ptrdiff_t>(spatialRank), output.end());
}

WindowGeometry forwardWindow(const OpContext &context, const Shape &spatial, const Shape &kernel, bool ceilMode) {
    WindowGeometry geometry = baseGeometry(context, spatial, kernel);
    readPadding(context, geometry);
    for (std::size_t d = 0; d < axes; ++d) {
        const std::int64_t s = geometry.stride[d];
        // Room left for the window to move after its first position. Input 7, effective kernel 3
        // and stride 2 leave 4, so 4 / 2 + 1 = 3 outputs.
        const std::int64_t span = geometry.input[d] + geometry.padBefore[d] + geometry.padAfter[d] -
                                  geometry.effectiveKernel(d);
        if (span < 0)
            throw KernelError("the window is larger than the padded input");
        std::int64_t out = (ceilMode ? (span + s - 1) / s : span / s) + 1;
        // A rounded-up last window must still start inside the input or its leading padding.
        if (ceilMode && (out - 1) * s >= geometry.input[d] + geometry.padBefore[d])
            --out;
        geometry.output[d] = out;
    }
    return geometry;
}

WindowGeometry transposedWindow(const OpContext &context, const Shape &spatial, const Shape &kernel) {
    WindowGeometry geometry = baseGeometry(context, spatial, kernel);
    const std::size_t rank = geometry.spatialRank, lead = axes - rank;
    // Does not go through readPadding, because "same" has another meaning here: the pads crop the
    // full result, whose size has to be known first.
    const std::string type = context.stringOr("pad_type", context.has("pad") ? "custom" : "valid");
    if (type == "custom")
        readCustomPads(context, geometry);
    else if (type != "valid" && type != "same" && type != "same_lower")
        throw KernelError("unknown pad_type '" + type + "'");
    std::array<std::int64_t, axes> full{};
    for (std::size_t d = 0; d < axes; ++d)
        full[d] = (geometry.input[d] - 1) * geometry.stride[d] + geometry.effectiveKernel(d);
    // For input 3, stride 2 and effective kernel 3 the full size is 2 * 2 + 3 = 7. "same" wants 6,
    // so one element is cropped, at the end for "same" and at the start for "same_lower".
    for (std::size_t d = 0; d < axes; ++d) {
        if (type == "same" || type == "same_lower") {
            // "same" makes the output input × stride; the surplus of the full result is cropped.
            const std::int64_t total = std::max<std::int64_t>(0, full[d] - geometry.input[d] * geometry.stride[d]);
            geometry.padBefore[d] = type == "same" ? total / 2 : total - total / 2;
            geometry.padAfter[d] = total - geometry.padBefore[d];
        }
        geometry.output[d] = full[d] - geometry.padBefore[d] - geometry.padAfter[d];
    }
    if (const auto requested = context.intsIfPresent("output_shape")) {
        // Either the spatial sizes alone or the full [n, C, *D] shape.
        if (requested->size() < rank)
            throw KernelError("'output_shape' has too few values");
        for (std::size_t d = 0; d < rank; ++d) {
            // Reads the trailing values, so [1, 8, 6, 6] with two spatial axes yields 6 and 6.
            const std::int64_t size = (*requested)[requested->size() - rank + d];
            // A request may reach into what padAfter would crop, but not beyond the full result. A
            // requested 0 passes here and is refused by the last check.
            if (size < 0 || size > full[lead + d] - geometry.padBefore[lead + d])
                throw KernelError("'output_shape' does not fit the transposed convolution");
            geometry.output[lead + d] = size;
        }
    }
    for (std::size_t d = 0; d < axes; ++d)
        if (geometry.output[d] < 1)
            throw KernelError("the transposed convolution has an empty output");
    return geometry;
}

} // namespace sonvale::platform::ml::kernels
