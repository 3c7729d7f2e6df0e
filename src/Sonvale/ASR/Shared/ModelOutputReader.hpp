#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sonvale::platform::ml {
class MLMultiArray;
}

namespace sonvale {

// Reads model outputs as 32-bit floats through the strides each array reports, whatever its element
// type: Float32 as it is, Float16 widened exactly, any other type converted number by number.
namespace ModelOutputReader {

// Elements first, first + step, … (`count` of them, logical row-major indices) into `out`. The indices
// must lie within the array.
void read(const platform::ml::MLMultiArray &array, std::int64_t first, std::int64_t count, std::int64_t step,
          float *out);

// Every element in logical order.
std::vector<float> readAll(const platform::ml::MLMultiArray &array);

// "[1, 1024, 188]".
std::string shapeText(const platform::ml::MLMultiArray &array);

} // namespace ModelOutputReader

} // namespace sonvale
