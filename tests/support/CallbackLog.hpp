#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace sonvale::testing {

// Records every value handed to its callback, from whichever thread it comes, so a test can
// compare the whole sequence a component reported once the component is done.
template <typename Report> class CallbackLog {
public:
    std::function<void(const Report &)> handler() {
        return [this](const Report &report) {
            std::lock_guard lock(mutex_);
            reports_.push_back(report);
        };
    }
    std::vector<Report> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Report> reports_;
};

} // namespace sonvale::testing
