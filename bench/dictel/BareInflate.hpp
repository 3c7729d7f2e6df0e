#pragma once

#include <cstddef>
#include <span>

namespace dictel::bench {

// Inflates a gzip member and nothing else, returning its decompressed size: the floor for any loader.
std::size_t inflated_size(std::span<const unsigned char> member);

// Heap bytes in use, counting the large blocks the allocator maps on their own as well as its arenas.
std::size_t heap_in_use();

} // namespace dictel::bench
