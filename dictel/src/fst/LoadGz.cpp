#include "fst/LoadGz.hpp"

#include "fst/Transducer.hpp"
#include "lib/Fatal.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <string>

namespace dictel::fst {

namespace {

constexpr int gzip_only_window_bits = 15 + 16;
// The largest first buffer a member's trailer may ask for; a larger output still grows past it.
constexpr std::size_t max_size_hint = std::size_t{1} << 26;

[[noreturn]] void not_gzip(const char *reason) {
    fatal(std::string("bundled grammar is valid gzip (") + (reason ? reason : "damaged member") + ")");
}

// The decompressed size a member's trailer states (modulo 2^32), or 0 for a member too short to have one.
std::size_t stated_size(std::span<const unsigned char> member) {
    if (member.size() < 18)
        return 0;
    const unsigned char *size = member.data() + member.size() - 4;
    return std::size_t{size[0]} | std::size_t{size[1]} << 8 | std::size_t{size[2]} << 16 | std::size_t{size[3]} << 24;
}

// Inflates exactly one gzip member that fills `member` entirely.
std::string gunzip(std::span<const unsigned char> member) {
    if (member.size() > UINT_MAX)
        not_gzip("member too large");
    z_stream stream{};
    if (inflateInit2(&stream, gzip_only_window_bits) != Z_OK)
        fatal("bundled grammar is valid gzip (decoder cannot start)");
    stream.next_in = const_cast<Bytef *>(member.data());
    stream.avail_in = static_cast<uInt>(member.size());
    // The stated size is only a hint for the first buffer (a damaged member may state anything): with
    // it the output is not copied while it grows, which for a grammar past 16 MB was most of its load.
    const std::size_t first_buffer = std::min(stated_size(member) + 1, max_size_hint);
    std::string out;
    int status = Z_OK;
    while (status == Z_OK) {
        const std::size_t used = out.size();
        out.resize(used + std::max<std::size_t>(used == 0 ? first_buffer : used, 1 << 16));
        stream.next_out = reinterpret_cast<Bytef *>(out.data() + used);
        stream.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - used, UINT_MAX));
        status = inflate(&stream, Z_NO_FLUSH);
        out.resize(out.size() - stream.avail_out);
        if (status == Z_BUF_ERROR && stream.avail_in > 0)
            status = Z_OK; // only the output was full
    }
    const std::string reason = stream.msg ? stream.msg : "";
    const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (status == Z_STREAM_END && !whole)
        not_gzip("bytes after the member");
    if (!whole)
        not_gzip(status == Z_BUF_ERROR ? "truncated member" : reason.empty() ? nullptr : reason.c_str());
    return out;
}

} // namespace

std::unique_ptr<Transducer> load_gz(std::span<const unsigned char> member) {
    const std::string binary = gunzip(member);
    auto transducer = Transducer::read(binary);
    if (!transducer)
        fatal("bundled grammar is valid OpenFST binary (not a vector transducer with standard arcs, or damaged)");
    return transducer;
}

} // namespace dictel::fst
