#pragma once

#include <cstddef>
#include <span>

namespace dictel::bench {

// Inflates a gzip member and nothing else, returning its decompressed size: the floor for any loader.
std::size_t inflated_size(std::span<const unsigned char> member);

} // namespace dictel::bench
