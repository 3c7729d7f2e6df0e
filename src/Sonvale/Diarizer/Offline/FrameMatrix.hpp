#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace sonvale {

// Rows of equal width, one per model frame, kept in one flat allocation. A long recording holds one
// of these per window for its whole run, so a heap block per frame would cost more than the values.
class FrameMatrix {
public:
    FrameMatrix() = default;
    explicit FrameMatrix(std::size_t width);
    // Rows of unequal width are refused (std::invalid_argument).
    static FrameMatrix fromRows(const std::vector<std::vector<float>> &rows);

    std::size_t frames() const { return width_ == 0 ? 0 : values_.size() / width_; }
    std::size_t width() const { return width_; }
    bool empty() const { return values_.empty(); }

    std::span<const float> operator[](std::size_t frame) const;
    std::span<float> operator[](std::size_t frame);
    std::vector<float> rowVector(std::size_t frame) const;

    void reserveFrames(std::size_t frames) { values_.reserve(frames * width_); }
    // The row must have the matrix's width (std::invalid_argument otherwise).
    void appendRow(std::span<const float> row);

    bool operator==(const FrameMatrix &) const = default;

private:
    std::size_t width_ = 0;
    std::vector<float> values_;
};

} // namespace sonvale
