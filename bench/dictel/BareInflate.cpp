#include "BareInflate.hpp"

#include <zlib.h>

#include <vector>

namespace dictel::bench {

std::size_t inflated_size(std::span<const unsigned char> member) {
    z_stream stream{};
    inflateInit2(&stream, 15 + 16);
    stream.next_in = const_cast<Bytef *>(member.data());
    stream.avail_in = static_cast<uInt>(member.size());
    static std::vector<unsigned char> out(1 << 20);
    std::size_t total = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        status = inflate(&stream, Z_NO_FLUSH);
        total += out.size() - stream.avail_out;
    }
    inflateEnd(&stream);
    return total;
}

} // namespace dictel::bench
