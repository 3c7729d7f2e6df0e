#include "support/allocations/HeapAllocations.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::uint64_t> gAllocations{0};
// Constant-initialized, so counting works on any thread from its first allocation.
thread_local std::uint64_t tAllocations = 0;

} // namespace

// GCC cannot tell that these replace the global pair and warns about free() on what new returned. The
// array and nothrow forms of the library call these.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    ++tAllocations;
    if (void *memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
void operator delete(void *memory) noexcept {
    std::free(memory);
}
void operator delete(void *memory, std::size_t) noexcept {
    std::free(memory);
}
#pragma GCC diagnostic pop

namespace sonvale::testing {

std::uint64_t heapAllocations() noexcept {
    return gAllocations.load(std::memory_order_relaxed);
}

std::uint64_t heapAllocationsOnThisThread() noexcept {
    return tAllocations;
}

} // namespace sonvale::testing
