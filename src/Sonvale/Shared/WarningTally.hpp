#pragma once

#include "Sonvale/Shared/AppLogger.hpp"

#include <cstddef>
#include <string>

namespace sonvale {

// Warnings about many items of one file: the first few are logged one by one, the rest only counted, so
// that a file of a million odd lines gives a few log lines, not a million. The owner writes the summary
// of what was only counted once the file is read.
class WarningTally {
public:
    static constexpr std::size_t kLoggedOneByOne = 20;

    explicit WarningTally(const AppLogger &logger) : logger_(logger) {}

    void add(const std::string &message) {
        if (++count_ <= kLoggedOneByOne)
            logger_.warning(message);
    }
    // All warnings, and those only counted.
    std::size_t count() const noexcept { return count_; }
    std::size_t notLogged() const noexcept { return count_ > kLoggedOneByOne ? count_ - kLoggedOneByOne : 0; }

private:
    const AppLogger &logger_;
    std::size_t count_ = 0;
};

} // namespace sonvale
