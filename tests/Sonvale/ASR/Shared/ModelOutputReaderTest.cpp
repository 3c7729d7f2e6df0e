/*
 * Checks that model outputs of different element types and memory layouts read out as the same
 * 32-bit floats. Arrays are filled with each element's index minus 3, so a value tells which
 * element was read, whatever the strides.
 */
#include "Sonvale/ASR/Shared/ModelOutputReader.hpp"

#include "platform/ml/MLMultiArray.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sonvale {
namespace {

namespace ml = platform::ml;

ml::MLMultiArray filled(std::vector<std::int64_t> shape, ml::MLMultiArrayDataType type,
                        std::vector<std::int64_t> strides = {}) {
    ml::MLMultiArray array = strides.empty() ? ml::MLMultiArray(shape, type) : ml::MLMultiArray(shape, type, strides);
    // Twenty elements run from -3 to 16, which int8 and half precision both hold exactly.
    for (std::int64_t k = 0; k < array.count(); ++k)
        array.setValue(k, static_cast<double>(k) - 3.0);
    return array;
}

TEST(ModelOutputReaderTest, EveryElementTypeReadsThroughItsStrides) {
    for (const auto type :
         {ml::MLMultiArrayDataType::float32, ml::MLMultiArrayDataType::float16, ml::MLMultiArrayDataType::float64,
          ml::MLMultiArrayDataType::int32, ml::MLMultiArrayDataType::int8}) {
        SCOPED_TRACE(ml::dataTypeName(type));
        // The strides 40, 8, 1 put rows of five 8 elements apart, with three unused between them.
        // Offsets given to read count elements as if packed: 10 is row 2, column 0, which lies at
        // 16 in memory.
        for (const auto &strides : {std::vector<std::int64_t>{}, std::vector<std::int64_t>{40, 8, 1}}) {
            const auto array = filled({1, 4, 5}, type, strides);
            std::vector<float> row(5);
            ModelOutputReader::read(array, 10, 5, 1, row.data()); // [0, 2, 0 … 4]
            EXPECT_EQ(row, (std::vector<float>{7, 8, 9, 10, 11}));
            // Start 3 and step 5 pick elements 3, 8, 13 and 18.
            std::vector<float> column(4);
            ModelOutputReader::read(array, 3, 4, 5, column.data()); // [0, 0 … 3, 3]
            EXPECT_EQ(column, (std::vector<float>{0, 5, 10, 15}));
            EXPECT_EQ(ModelOutputReader::readAll(array).back(), 16.0F);
        }
    }
}

TEST(ModelOutputReaderTest, HalfPrecisionSpecialValuesWiden) {
    ml::MLMultiArray array({4}, ml::MLMultiArrayDataType::float16);
    const float inf = std::numeric_limits<float>::infinity();
    array.setValue(0, inf);
    array.setValue(1, -0.0);
    // This is 2 to the power -24; a widening that flushed subnormals would give 0.
    array.setValue(2, 5.960464477539063e-08); // the smallest subnormal
    array.setValue(3, std::numeric_limits<double>::quiet_NaN());
    const auto values = ModelOutputReader::readAll(array);
    EXPECT_EQ(values[0], inf);
    // Equality cannot tell -0 from 0, nor does NaN equal itself, hence signbit here and isnan
    // below.
    EXPECT_TRUE(std::signbit(values[1]));
    EXPECT_EQ(values[2], 5.960464477539063e-08F);
    EXPECT_TRUE(std::isnan(values[3]));
    EXPECT_EQ(ModelOutputReader::shapeText(array), "[4]");
}

} // namespace
} // namespace sonvale
