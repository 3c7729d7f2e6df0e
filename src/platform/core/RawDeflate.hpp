#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// A raw DEFLATE stream that does not decode: damaged, truncated, followed by extra bytes, or inflating
// beyond the size allowed. what() is the decoder's description.
class RawDeflateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decompresses a raw DEFLATE stream (no zlib or gzip header) that fills `compressed` entirely into at
// most `maxBytes`: a stream that inflates further (a few kilobytes can stand for gigabytes) is refused
// once that much is out.
std::string inflateRaw(std::string_view compressed, std::size_t maxBytes);

} // namespace platform
