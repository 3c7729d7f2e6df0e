#pragma once

#include <cstdint>
#include <string>

namespace sonvale::platform::ml::writer {
class ModelWriter;
}

namespace sonvale::standins {

// A length input as fp32, clipped to [0, limit].
void addClippedLength(platform::ml::writer::ModelWriter &model, const std::string &input, const std::string &name,
                      float limit);

// `packed` [1, rows, width] from `allRows` [1, cache + fifo + chunk + 1, width] (the cache's rows, the FIFO's
// rows, the chunk's rows and a silent row, in that order): output row r reads cache row r while
// r < "cacheLength", FIFO row r − "cacheLength" while r < "cacheLength" + "fifoLength", chunk row
// r − "cacheLength" − "fifoLength" while r is also below that plus "chunkFrames", and the silent row
// (row `rows`) after that. "cacheLength", "fifoLength" and "chunkFrames" are fp32 [1] tensors of the model.
void addPackedRowGather(platform::ml::writer::ModelWriter &model, const std::string &allRows, const std::string &packed,
                        std::int64_t cache, std::int64_t fifo, std::int64_t rows, std::int64_t width);

} // namespace sonvale::standins
