/*
 * Checks operations that build constant tensors from packed, quantized or sparse data. Each test
 * writes a tiny model whose statement defines w, loads it, and reads w back through an addition
 * with zeros. Data comes either as literals in the model text or as bytes in the weight file, in
 * which case the writer's returned offset goes into the statement. The expected values can be
 * worked out by hand from the bits.
 */
#include "OpHarness.hpp"

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModelError.hpp"

#include <gtest/gtest.h>

namespace sonvale::platform::ml {
namespace {

using namespace writer;
using testing::loadWritten;
using testing::makeArray;

const std::string kWeights = "@model_path/weights/weight.bin";

// Builds the text of a constant that is read from the weight file. The offset must be the one
// returned when the blob was added to the same model.
std::string blobFile(const std::string &type, std::uint64_t offset) {
    return type + "(BLOBFILE(path = string(\"" + kWeights + "\"), offset = uint64(" + std::to_string(offset) + ")))";
}

// Runs `y = x + w` with x = 0, where `w` is defined by the given statement (which may use blobs added
// through `prepare`).
std::vector<float> materialized(const std::string &opset, Dims shape,
                                const std::function<std::string(ModelWriter &)> &statement) {
    ModelWriter model(opset);
    model.input("x", DType::fp32, shape);
    // The statement comes before the addition, so w is defined by the time it is used. Calling it
    // may also add blobs to this model.
    model.raw(statement(model));
    model.op("add", {{"x", ref("x")}, {"y", ref("w")}}, {{"y", DType::fp32, shape}}).output("y");
    std::int64_t count = 1;
    for (auto dim : shape)
        count *= dim;
    // With x all zeros, y holds exactly the values of w, and the array needs as many zeros as the
    // shape has elements.
    const auto result = loadWritten(model)->prediction(
        MLDictionaryFeatureProvider({{"x", MLFeatureValue(makeArray(shape, std::vector<float>(count, 0.0f)))}}));
    return result->multiArray("y")->toFloats();
}

TEST(ConstantOps, AffineDequantizeAppliesPerChannelScaleAndZeroPoint) {
    // Axis 0 gives each row its own scale and zero point. Row 0 stays 0 and 255; row 1 becomes (10
    // - 10) × 0.5 = 0 and (20 - 10) × 0.5 = 5.
    EXPECT_EQ(materialized("ios16", {2, 2},
                           [](ModelWriter &) {
                               return "tensor<fp32, [2, 2]> w = constexpr_affine_dequantize()[axis = int32(0), "
                                      "quantized_data = tensor<uint8, [2, 2]>([[0, 255], [10, 20]]), scale = "
                                      "tensor<fp32, [2]>([1, 0.5]), "
                                      "zero_point = tensor<uint8, [2]>([0, 10])];";
                           }),
              (std::vector<float>{0, 255, 0, 5}));
}

TEST(ConstantOps, LookupTablesExpandPackedAndTypedIndices) {
    // Two-bit indices 3, 0, 1, 2, 2 packed low bits first.
    EXPECT_EQ(materialized("ios16", {5},
                           [](ModelWriter &model) {
                               // 147 is binary 10010011, which read in pairs from the low end
                               // gives 3, 0, 1, 2; the fifth index is the low pair of the next
                               // byte. The table turns them into 40, 10, 20, 30, 30.
                               const auto offset = model.blob(3, {147, 2});
                               return "tensor<fp32, [5]> w = constexpr_lut_to_dense()[indices = " +
                                      blobFile("tensor<uint8, [2]>", offset) +
                                      ", lut = tensor<fp32, [4]>([10, 20, 30, 40]), shape = tensor<uint32, [1]>([5])];";
                           }),
              (std::vector<float>{40, 10, 20, 30, 30}));
    // uint2 indices 1, 3, 0, 2 with one palette per half of the axis.
    EXPECT_EQ(
        materialized("ios18", {4},
                     [](ModelWriter &model) {
                         // 141 is binary 10001101. The first two indices, 1 and 3, pick 2 and 4
                         // from the first palette; the last two, 0 and 2, pick 10 and 30 from the
                         // second.
                         const auto offset = model.blob(10, {141});
                         return "tensor<fp32, [4]> w = constexpr_lut_to_dense(indices = " +
                                blobFile("tensor<uint2, [4]>", offset) +
                                ", lut = tensor<fp32, [2, 4, 1]>([[[1], [2], [3], [4]], [[10], [20], [30], [40]]]));";
                     }),
        (std::vector<float>{2, 4, 10, 30}));
}

TEST(ConstantOps, BlockwiseShiftScaleUsesOneScalePerBlock) {
    // int4 values -8, 7, 1, -1 packed two to a byte.
    EXPECT_EQ(materialized("ios18", {4},
                           [](ModelWriter &model) {
                               // The low half of each byte comes first: 120 is 0x78, giving -8 and
                               // 7, and 241 is 0xF1, giving 1 and -1. Two offsets for four values
                               // make blocks of two, and the offset is subtracted before scaling:
                               // (-1 - 1) × 2 = -4.
                               const auto offset = model.blob(8, {120, 241});
                               return "tensor<fp32, [4]> w = constexpr_blockwise_shift_scale(data = " +
                                      blobFile("tensor<int4, [4]>", offset) +
                                      ", offset = tensor<int4, [2]>([0, 1]), scale = tensor<fp32, [2]>([0.5, 2]));";
                           }),
              (std::vector<float>{-4, 3.5f, 0, -4}));
}

TEST(ConstantOps, SparseValuesLandWhereTheMaskIsSet) {
    EXPECT_EQ(
        materialized("ios16", {6},
                     [](ModelWriter &) {
                         // The mask is packed low bit first: 36 has bits 2 and 5 set, so 5 and 6
                         // land at those positions and the rest are zero.
                         return "tensor<fp32, [6]> w = constexpr_sparse_to_dense()[mask = tensor<uint8, [1]>([36]), "
                                "nonzero_data = tensor<fp32, [2]>([5, 6]), shape = tensor<uint32, [1]>([6])];";
                     }),
        (std::vector<float>{0, 0, 5, 0, 0, 6}));
    EXPECT_EQ(
        materialized(
            "ios18", {6},
            [](ModelWriter &) {
                return "tensor<fp32, [6]> w = constexpr_sparse_to_dense(mask = tensor<uint1, [6]>([0, 1, 0, 0, 1, 0]), "
                       "nonzero_data = tensor<fp32, [2]>([5, 6]));";
            }),
        (std::vector<float>{0, 5, 0, 0, 6, 0}));
    // Four mask bits are set but just two values are supplied; the mismatch must be reported as a
    // model error.
    EXPECT_THROW(
        materialized(
            "ios18", {6},
            [](ModelWriter &) {
                return "tensor<fp32, [6]> w = constexpr_sparse_to_dense(mask = tensor<uint1, [6]>([1, 1, 1, 0, 1, 0]), "
                       "nonzero_data = tensor<fp32, [2]>([5, 6]));";
            }),
        MLModelError);
}

TEST(ConstantOps, ConstexprCastWidensHalves) {
    EXPECT_EQ(materialized("ios18", {2},
                           [](ModelWriter &) {
                               // The second literal is a hexadecimal float, -1 × 2 to the power 1,
                               // so the parser has to accept that notation beside plain decimals.
                               return "tensor<fp32, [2]> w = constexpr_cast(output_dtype = string(\"fp32\"), "
                                      "source_val = tensor<fp16, [2]>([1.5, -0x1p+1]));";
                           }),
              (std::vector<float>{1.5f, -2}));
}

TEST(ConstantOps, StoredHalfAndFloatWeightsRoundTrip) {
    std::vector<float> weights;
    for (int k = 0; k < 12; ++k)
        weights.push_back(0.1f * float(k));
    // Steps of 0.1 are mostly inexact in half precision, so those weights may be off by up to
    // 0.001. Single precision must return them bit for bit, hence its tolerance of zero.
    for (DType type : {DType::fp16, DType::fp32}) {
        const auto values = materialized("ios18", {12}, [&](ModelWriter &model) {
            model.constant("stored", type, {12}, weights);
            return "tensor<fp32, [12]> w = cast(dtype = string(\"fp32\"), x = stored);";
        });
        for (int k = 0; k < 12; ++k)
            EXPECT_NEAR(values[k], weights[k], type == DType::fp16 ? 1e-3 : 0) << k;
    }
}

} // namespace
} // namespace sonvale::platform::ml
