#pragma once

#include "Sonvale/Shared/AppLogger.hpp"

#include <string>
#include <vector>

namespace sonvale::testing {

// While it lives, keeps the warnings that one logger category writes, apart for each thread, so that
// calls running side by side on many threads each see their own. Only one may live at a time.
class ThreadWarnings {
public:
    explicit ThreadWarnings(std::string category);
    ~ThreadWarnings();
    ThreadWarnings(const ThreadWarnings &) = delete;
    ThreadWarnings &operator=(const ThreadWarnings &) = delete;

    // The warnings this thread wrote since its last clear().
    static const std::vector<std::string> &ofThisThread();
    static void clear();

private:
    AppLogger::Sinks previous_;
};

} // namespace sonvale::testing
