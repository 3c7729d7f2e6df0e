/*
 * Drives zlib's inflate over a raw DEFLATE stream held in memory, offering input in pieces and
 * growing the output string step by step. The loop runs while the status is Z_OK, and the status
 * it ends with decides between returning the bytes and throwing RawDeflateError. A small owner
 * object holds the zlib state, so it is released on a throw as well as on a return.
 */
#include "platform/core/RawDeflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

namespace platform {
namespace {

// Negative window bits select a raw stream without header or trailer.
constexpr int rawWindowBits = -15;

class Inflater {
public:
    Inflater() {
        if (inflateInit2(&stream_, rawWindowBits) != Z_OK)
            throw RawDeflateError("the decompressor cannot start");
    }
    ~Inflater() { inflateEnd(&stream_); }
    // zlib's internal state points back to its z_stream, so a copy would not work and would free
    // the same state twice.
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    z_stream &stream() { return stream_; }

private:
    z_stream stream_{};
};

} // namespace

std::string inflateRaw(std::string_view compressed, std::size_t maxBytes) {
    Inflater inflater;
    z_stream &stream = inflater.stream();
    std::string out;
    std::size_t offered = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        if (stream.avail_in == 0 && offered < compressed.size()) {
            // avail_in is narrower than size_t on 64-bit systems, so a huge input is offered in
            // several pieces.
            const std::size_t chunk = std::min<std::size_t>(compressed.size() - offered, UINT_MAX);
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.data() + offered));
            stream.avail_in = static_cast<uInt>(chunk);
            offered += chunk;
        }
        const std::size_t used = out.size();
        if (used > maxBytes)
            throw RawDeflateError("the stream inflates to more than " + std::to_string(maxBytes) + " bytes");
        // One byte past the limit is room enough to tell a stream that goes beyond it.
        const std::size_t room = maxBytes - used + (maxBytes < SIZE_MAX ? 1 : 0);
        // Each step adds as much as is already out, but at least 64 KiB, at most 64 MiB and never
        // more than the room left. With maxBytes 100000 the string grows to 65536 and then to
        // 100001 bytes.
        out.resize(used +
                   std::min(room, std::max<std::size_t>(std::min<std::size_t>(used, std::size_t{1} << 26), 1 << 16)));
        stream.next_out = reinterpret_cast<Bytef *>(out.data() + used);
        stream.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - used, UINT_MAX));
        status = inflate(&stream, Z_NO_FLUSH);
        // Cuts off the part inflate did not fill, so out.size() is again the number of bytes
        // produced.
        out.resize(out.size() - stream.avail_out);
        if (status == Z_BUF_ERROR && (stream.avail_in > 0 || offered < compressed.size()))
            status = Z_OK; // only the output was full
    }
    if (status == Z_STREAM_END) {
        // A stream can end in the very call that writes the extra byte, and then the check at the
        // top of the loop is not reached.
        if (out.size() > maxBytes)
            throw RawDeflateError("the stream inflates to more than " + std::to_string(maxBytes) + " bytes");
        if (stream.avail_in > 0 || offered < compressed.size())
            throw RawDeflateError("unexpected bytes after the compressed stream");
        return out;
    }
    // No progress was possible although all input had been offered and used, so the end of the
    // stream never came.
    if (status == Z_BUF_ERROR)
        throw RawDeflateError("the compressed stream is truncated");
    throw RawDeflateError(stream.msg != nullptr ? stream.msg : "the compressed stream is damaged");
}

} // namespace platform
