/*
 * Formats a message with AppLogger::mirrorLine and passes it straight to the descriptor, without
 * stdio buffering.
 */
#include "Sonvale/Shared/LogConsole.hpp"

#include "platform/text/Unicode.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace sonvale {

LogConsole::LogConsole(int descriptor, Clock now) : descriptor_(descriptor), now_(std::move(now)) {}

void LogConsole::write(AppLogger::Level level, std::string_view category, std::string_view message) {
    // Held from reading the clock until the write ends, so concurrent lines come out in the order
    // their times were taken.
    std::lock_guard lock(mutex_);
    const auto line = AppLogger::mirrorLine(level, category, message, now_());
    if (!platform::text::isValidUtf8(line))
        return;
    ssize_t written;
    // A signal can interrupt the call before any byte is written; the same line is then tried
    // again.
    do {
        written = ::write(descriptor_, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written >= 0)
        return;
    const std::string report =
        std::string("Fatal: Failed to write to standard error. Underlying error: ") + std::strerror(errno) + "\n";
    std::fwrite(report.data(), 1, report.size(), stdout);
}

} // namespace sonvale
