/*
 * Emits the graph operations that turn separately padded cache, FIFO and chunk rows into one
 * gapless run. The clipped lengths decide, for each output row, which source row a single gather
 * reads, so the shapes stay fixed while the lengths vary from call to call.
 */
#include "neural-diarizer-standins/PackedRows.hpp"

#include "platform/ml/writer/ModelWriter.hpp"

#include <vector>

namespace sonvale::standins {

using namespace platform::ml::writer;

// A negative length becomes 0 and one above the limit becomes the limit, which keeps the row
// numbers derived from it inside the source tensor.
void addClippedLength(ModelWriter &model, const std::string &input, const std::string &name, float limit) {
    model.op("cast", {{"x", ref(input)}, {"dtype", str("fp32")}}, {{name + "Raw", DType::fp32, {1}}})
        .op("clip", {{"x", ref(name + "Raw")}, {"alpha", f32(0.0f)}, {"beta", f32(limit)}}, {{name, DType::fp32, {1}}});
}

// The tests are cumulative, since a cache row also passes "inFifo" and "inChunk", so the selects
// are nested with the cache test applied last. With 188 cache, 40 FIFO and 14 chunk rows and
// present lengths 100, 10 and 14, row 105 reads 105 − 100 + 188 = 193, row 112 reads 112 − 110 +
// 228 = 230, and row 124 onwards reads the silent row 242.
void addPackedRowGather(ModelWriter &model, const std::string &allRows, const std::string &packed, std::int64_t cache,
                        std::int64_t fifo, std::int64_t rows, std::int64_t width) {
    std::vector<float> index;
    for (std::int64_t r = 0; r < rows; ++r)
        index.push_back(static_cast<float>(r));
    const Dims row{rows};
    // Row numbers and lengths are whole numbers small enough for fp32 to hold exactly, so the
    // comparisons and the final cast to int32 lose nothing.
    model.constant("rowIndex", DType::fp32, row, index)
        .op("add", {{"x", ref("cacheLength")}, {"y", ref("fifoLength")}}, {{"memoryLength", DType::fp32, {1}}})
        .op("add", {{"x", ref("memoryLength")}, {"y", ref("chunkFrames")}}, {{"packedLength", DType::fp32, {1}}})
        .op("less", {{"x", ref("rowIndex")}, {"y", ref("cacheLength")}}, {{"inCache", DType::boolean, row}})
        .op("less", {{"x", ref("rowIndex")}, {"y", ref("memoryLength")}}, {{"inFifo", DType::boolean, row}})
        .op("less", {{"x", ref("rowIndex")}, {"y", ref("packedLength")}}, {{"inChunk", DType::boolean, row}})
        .op("sub", {{"x", ref("rowIndex")}, {"y", ref("memoryLength")}}, {{"chunkRow", DType::fp32, row}})
        .op("add", {{"x", ref("chunkRow")}, {"y", f32(static_cast<float>(cache + fifo))}},
            {{"chunkSource", DType::fp32, row}})
        .op("select", {{"cond", ref("inChunk")}, {"a", ref("chunkSource")}, {"b", f32(static_cast<float>(rows))}},
            {{"afterFifo", DType::fp32, row}})
        .op("sub", {{"x", ref("rowIndex")}, {"y", ref("cacheLength")}}, {{"fifoRow", DType::fp32, row}})
        .op("add", {{"x", ref("fifoRow")}, {"y", f32(static_cast<float>(cache))}}, {{"fifoSource", DType::fp32, row}})
        .op("select", {{"cond", ref("inFifo")}, {"a", ref("fifoSource")}, {"b", ref("afterFifo")}},
            {{"afterCache", DType::fp32, row}})
        .op("select", {{"cond", ref("inCache")}, {"a", ref("rowIndex")}, {"b", ref("afterCache")}},
            {{"sourceRow", DType::fp32, row}})
        .op("cast", {{"x", ref("sourceRow")}, {"dtype", str("int32")}}, {{"sourceIndex", DType::int32, row}})
        .op("gather", {{"x", ref(allRows)}, {"indices", ref("sourceIndex")}, {"axis", i32(1)}},
            {{packed, DType::fp32, {1, rows, width}}});
}

} // namespace sonvale::standins
