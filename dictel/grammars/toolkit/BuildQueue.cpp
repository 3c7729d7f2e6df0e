/*
 * Schedules grammar builds among worker threads by expected memory. Workers call `take`, build,
 * then pass the same index to `finished`, which lowers the shared totals under the mutex and wakes
 * those still waiting.
 */
#include "BuildQueue.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

namespace dictel::grammars {

// The size comes from the member, which is declared before `waiting_` and so is already filled;
// the parameter has been moved from.
BuildQueue::BuildQueue(std::vector<std::uint64_t> expected_peaks, std::function<std::uint64_t()> budget)
    : expected_peaks_(std::move(expected_peaks)), budget_(std::move(budget)), waiting_(expected_peaks_.size()) {
    std::iota(waiting_.begin(), waiting_.end(), std::size_t{0});
    std::stable_sort(waiting_.begin(), waiting_.end(),
                     [this](std::size_t a, std::size_t b) { return expected_peaks_[a] > expected_peaks_[b]; });
}

std::optional<std::size_t> BuildQueue::fitting_locked() const {
    // With nothing running the heaviest goes out whatever the budget, so a build larger than the
    // budget cannot block the queue.
    if (running_ == 0 && !waiting_.empty())
        return 0;
    const std::uint64_t budget = budget_();
    // With a budget of 10 and peaks 6, 5 and 3, the 6 starts first, the 5 would make 11 and is
    // passed over, and the 3 makes 9 and goes.
    for (std::size_t position = 0; position < waiting_.size(); ++position) {
        if (in_use_ + expected_peaks_[waiting_[position]] <= budget)
            return position;
    }
    return std::nullopt;
}

std::optional<std::size_t> BuildQueue::take() {
    std::unique_lock lock(mutex_);
    std::optional<std::size_t> position;
    changed_.wait(lock, [&] { return waiting_.empty() || (position = fitting_locked()); });
    if (waiting_.empty())
        return std::nullopt;
    // The position is still valid, since the predicate found it under the lock held here.
    const std::size_t index = waiting_[*position];
    waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(*position));
    in_use_ += expected_peaks_[index];
    ++running_;
    return index;
}

void BuildQueue::finished(std::size_t index) {
    {
        std::lock_guard lock(mutex_);
        in_use_ -= expected_peaks_[index];
        --running_;
    }
    // Everyone is woken: the freed memory may fit several grammars, and once none is waiting each
    // blocked `take` must return empty.
    changed_.notify_all();
}

} // namespace dictel::grammars
