/*
 * Supplies baselines for load benchmarks: bare gzip decompression to time, and a heap reading to
 * subtract.
 */
#include "BareInflate.hpp"

#include <malloc.h>
#include <zlib.h>

#include <vector>

namespace dictel::bench {

std::size_t inflated_size(std::span<const unsigned char> member) {
    z_stream stream{};
    // Adding 16 to the 15-bit window makes zlib expect a gzip wrapper.
    inflateInit2(&stream, 15 + 16);
    stream.next_in = const_cast<Bytef *>(member.data());
    stream.avail_in = static_cast<uInt>(member.size());
    // Allocated on the first call only; every pass overwrites it, since just the size is kept.
    static std::vector<unsigned char> out(1 << 20);
    std::size_t total = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        status = inflate(&stream, Z_NO_FLUSH);
        // 2.5 MiB of output adds up as 1 + 1 + 0.5.
        total += out.size() - stream.avail_out;
    }
    inflateEnd(&stream);
    return total;
}

std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace dictel::bench
