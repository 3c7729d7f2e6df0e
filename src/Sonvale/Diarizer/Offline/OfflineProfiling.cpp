#include "Sonvale/Diarizer/Offline/OfflineProfiling.hpp"

#include "Sonvale/Shared/AppLogger.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sonvale {

double milliseconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

void emitProfilingLine(std::string_view message, const AppLogger &failureLogger) {
    std::string line = "[Profiling] ";
    line.append(message);
    line.push_back('\n');
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t result = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0) {
            failureLogger.warning(std::string("Failed to write profiling log: ") +
                                  (result < 0 ? std::strerror(errno) : "nothing was written"));
            return;
        }
        written += static_cast<std::size_t>(result);
    }
}

} // namespace sonvale
