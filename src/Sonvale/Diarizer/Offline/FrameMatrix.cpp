/*
 * Stores equal-width rows back to back, so frame f occupies width_ values from f × width_;
 * appendRow() guards that layout by checking the width before it inserts.
 */
#include "Sonvale/Diarizer/Offline/FrameMatrix.hpp"

#include <stdexcept>
#include <string>

namespace sonvale {

FrameMatrix::FrameMatrix(std::size_t width) : width_(width) {}

FrameMatrix FrameMatrix::fromRows(const std::vector<std::vector<float>> &rows) {
    // The first row sets the width; no rows give a matrix of width 0.
    FrameMatrix matrix(rows.empty() ? 0 : rows.front().size());
    matrix.reserveFrames(rows.size());
    for (const auto &row : rows)
        matrix.appendRow(row);
    return matrix;
}

// The span points into values_, so an append that reallocates invalidates it; frame must be below
// frames().
std::span<const float> FrameMatrix::operator[](std::size_t frame) const {
    return std::span<const float>(values_).subspan(frame * width_, width_);
}

std::span<float> FrameMatrix::operator[](std::size_t frame) {
    return std::span<float>(values_).subspan(frame * width_, width_);
}

std::vector<float> FrameMatrix::rowVector(std::size_t frame) const {
    const auto row = (*this)[frame];
    return {row.begin(), row.end()};
}

void FrameMatrix::appendRow(std::span<const float> row) {
    if (row.size() != width_)
        throw std::invalid_argument("Frame row of width " + std::to_string(row.size()) + " in a matrix of width " +
                                    std::to_string(width_));
    values_.insert(values_.end(), row.begin(), row.end());
}

} // namespace sonvale
