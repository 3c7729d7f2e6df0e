#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// A raw DEFLATE stream that does not decode: damaged, truncated, or followed by extra bytes. what() is
// the decoder's description.
class RawDeflateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decompresses a raw DEFLATE stream (no zlib or gzip header) that fills `compressed` entirely.
std::string inflateRaw(std::string_view compressed);

} // namespace platform
