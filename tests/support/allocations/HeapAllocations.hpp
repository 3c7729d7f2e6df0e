#pragma once

#include <cstdint>

namespace sonvale::testing {

// Heap allocations made through operator new since the process started: by every thread, and by the
// calling thread alone. Linking this counter replaces the binary's global operator new with a counting one
// (over malloc), so a binary that links it can show that a steady state allocates nothing.
std::uint64_t heapAllocations() noexcept;
std::uint64_t heapAllocationsOnThisThread() noexcept;

} // namespace sonvale::testing
