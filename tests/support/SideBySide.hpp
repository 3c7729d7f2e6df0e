#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace sonvale::testing {

// Calls `work` for every index below `count`, on as many threads as the machine has cores (at most 8);
// each index once, in no fixed order.
inline void sideBySide(std::size_t count, const std::function<void(std::size_t)> &work) {
    std::atomic<std::size_t> next{0};
    const auto drain = [&] {
        for (std::size_t k = next++; k < count; k = next++)
            work(k);
    };
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1U, 8U);
    std::vector<std::jthread> workers;
    for (unsigned t = 1; t < threads; ++t)
        workers.emplace_back(drain);
    drain();
}

} // namespace sonvale::testing
