#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dictel::grammar_writer {

// One gzip member (deflate) of `content` whose header carries only the file name: no extra field,
// comment or header checksum, the given modification time, extra flags 0 and operating system 3.
std::string gzip_member(std::string_view content, std::string_view file_name, std::uint32_t modification_time);

} // namespace dictel::grammar_writer
