#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace dictel::grammars {

// Hands the grammars of one build to its worker threads so that the memory they take at once stays
// within a budget: each grammar comes with the memory its build is expected to take at its peak, the
// heaviest waiting grammar that fits beside those being built goes first, and a grammar that fits
// nowhere runs alone. Heavy grammars thus start early (the longest come first, so the build ends
// sooner) and never side by side when two of them exceed the budget. The budget is asked for again at
// every choice, so that it can follow the memory the machine has free.
class BuildQueue {
public:
    BuildQueue(std::vector<std::uint64_t> expected_peaks, std::function<std::uint64_t()> budget);

    // The index of the next grammar to build, once it fits; none when every grammar has been handed out.
    std::optional<std::size_t> take();
    // The grammar handed out as `index` is built and its memory given back.
    void finished(std::size_t index);

private:
    std::optional<std::size_t> fitting_locked() const;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint64_t> expected_peaks_;
    std::function<std::uint64_t()> budget_;
    std::vector<std::size_t> waiting_; // heaviest first
    std::uint64_t in_use_ = 0;
    std::size_t running_ = 0;
};

} // namespace dictel::grammars
