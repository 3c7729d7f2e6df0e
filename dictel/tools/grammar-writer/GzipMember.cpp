/*
 * Builds a gzip member by hand around a raw deflate stream: header, file name, compressed data,
 * then checksum and length of the uncompressed content. Writing the header here gives the caller
 * control of its name and time fields.
 */
#include "GzipMember.hpp"

#include <zlib.h>

#include <climits>
#include <stdexcept>

namespace dictel::grammar_writer {

namespace {

constexpr unsigned char file_name_flag = 0x08;
constexpr unsigned char unix_system = 3;

// Lowest byte first, whatever the machine's byte order: 0x01020304 is written as 04 03 02 01.
void put_le32(std::string &out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

std::string raw_deflate(std::string_view content) {
    // zlib counts input in uInt. This check also covers the crc32 call in gzip_member, which
    // narrows the same size after this function has returned.
    if (content.size() > UINT_MAX)
        throw std::length_error("grammar too large for one gzip member");
    z_stream stream{};
    // Negative window bits ask for deflate data without zlib's own header and trailer, which would
    // not belong inside a gzip member.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflate cannot start");
    // The bound leaves room for the worst case, so a single call with Z_FINISH can complete the
    // stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // Released before the status is judged, so a failed run does not leak the stream.
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

} // namespace

std::string gzip_member(std::string_view content, std::string_view file_name, std::uint32_t modification_time) {
    std::string out = {'\x1f', '\x8b', '\x08', static_cast<char>(file_name_flag)};
    put_le32(out, modification_time);
    out.push_back('\0'); // extra flags
    out.push_back(static_cast<char>(unix_system));
    // The name ends at the zero byte that follows, so it must not contain one itself.
    out.append(file_name);
    out.push_back('\0');
    out.append(raw_deflate(content));
    const auto crc = crc32(0L, reinterpret_cast<const Bytef *>(content.data()), static_cast<uInt>(content.size()));
    put_le32(out, static_cast<std::uint32_t>(crc));
    put_le32(out, static_cast<std::uint32_t>(content.size() & 0xFFFFFFFFu));
    return out;
}

} // namespace dictel::grammar_writer
