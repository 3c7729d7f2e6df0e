/*
 * Compresses bytes in memory with zlib into a headerless DEFLATE stream and can write the result
 * to a file.
 */
#include "support/DeflatedFile.hpp"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace sonvale::testing {

std::string deflatedRaw(std::string_view bytes) {
    z_stream stream{};
    // Negative window bits make zlib leave out its header and checksum.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // Room for the worst case, so a single deflate call with Z_FINISH can complete the stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    // The length is read before the stream is released, and the status is checked afterwards so
    // that a failure does not leak it.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    return out;
}

void writeDeflatedFile(const std::filesystem::path &file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary) << deflatedRaw(bytes);
}

} // namespace sonvale::testing
