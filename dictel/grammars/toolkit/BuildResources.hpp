#pragma once

#include <cstdint>
#include <optional>

namespace dictel::grammars {

// The cores this process may run on (its affinity mask, which `taskset` and container limits narrow),
// at least one.
unsigned usable_cores();

// The memory the machine can give a new task without swapping (MemAvailable), when the system says.
std::optional<std::uint64_t> available_memory_bytes();

// The memory this process holds now (its resident set), when the system says.
std::optional<std::uint64_t> resident_memory_bytes();

} // namespace dictel::grammars
