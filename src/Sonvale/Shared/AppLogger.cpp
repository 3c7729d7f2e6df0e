/*
 * Filters each message by level, hands it to the system log and, from warning upwards, also writes
 * it as one line to standard error. The process-wide settings and the replaceable sinks sit in one
 * shared state behind a mutex, while each logger object holds just its own subsystem and category.
 * A message passes the level check, then the system log sink, then the mirror, and the built-in
 * writers stand in for sinks that are empty.
 */
#include "Sonvale/Shared/AppLogger.hpp"

#include "platform/log/SystemLog.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace sonvale {
namespace {

using platform::log::SystemLogType;

// The lock guards both other members; code outside the accessors works on copies of them.
struct SharedState {
    std::mutex lock;
    AppLogger::Configuration configuration;
    AppLogger::Sinks sinks;
};

SharedState& shared() {
    // Built on first use, with initialisation that is thread-safe by the language, so a logger
    // used during another file's static initialisation still finds it ready.
    static SharedState state;
    return state;
}

// Not guarded: callers set it before other threads start making loggers.
std::string& defaultSubsystemStorage() {
    static std::string subsystem = "com.tallisk";
    return subsystem;
}

SystemLogType systemLogType(AppLogger::Level level) {
    switch (level) {
    case AppLogger::Level::debug:
        return SystemLogType::debug;
    case AppLogger::Level::info:
        return SystemLogType::info;
    case AppLogger::Level::notice:
        return SystemLogType::defaultType;
    case AppLogger::Level::warning:
    case AppLogger::Level::error:
        return SystemLogType::error;
    case AppLogger::Level::fault:
        return SystemLogType::fault;
    }
    // Reached just for a value that is no enumerator; with no default label above, compilers can
    // warn when a new level is left out.
    return SystemLogType::defaultType;
}

void writeToSystemLog(AppLogger::Level level, const std::string& subsystem, const std::string& category,
                      std::string_view message) {
    platform::log::writeSystemLog(systemLogType(level), subsystem, category, message);
}

std::string writeToStandardError(std::string_view line) {
    // One write call per line, so concurrent lines never interleave mid-line.
    ssize_t written;
    do {
        // An interrupted call has written nothing, so repeating it cannot duplicate text.
        written = ::write(STDERR_FILENO, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0)
        return std::strerror(errno);
    return "";
}

AppLogger::Sinks currentSinks() {
    auto& state = shared();
    std::lock_guard guard(state.lock);
    return state.sinks;
}

} // namespace

std::optional<AppLogger::Level> AppLogger::levelFromRawValue(int rawValue) {
    // Casting a number outside the range would give a Level that no switch here handles.
    if (rawValue < 0 || rawValue > 5)
        return std::nullopt;
    return static_cast<Level>(rawValue);
}

const char* AppLogger::shortName(Level level) {
    switch (level) {
    case Level::debug:
        return "DEBUG";
    case Level::info:
        return "INFO";
    case Level::notice:
        return "NOTICE";
    case Level::warning:
        return "WARN";
    case Level::error:
        return "ERROR";
    case Level::fault:
        return "FAULT";
    }
    return "";
}

// The default subsystem is copied here, so changing it later does not affect loggers that already
// exist.
AppLogger::AppLogger(std::string category) : AppLogger(defaultSubsystem(), std::move(category)) {}

AppLogger::AppLogger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

AppLogger::Level AppLogger::minimumLevel() { return configuration().minimumLevel; }

void AppLogger::setMinimumLevel(Level level) {
    auto& state = shared();
    std::lock_guard guard(state.lock);
    state.configuration.minimumLevel = level;
}

bool AppLogger::mirrorsToConsole() { return configuration().mirrorsToConsole; }

void AppLogger::setMirrorsToConsole(bool mirrors) {
    auto& state = shared();
    std::lock_guard guard(state.lock);
    state.configuration.mirrorsToConsole = mirrors;
}

AppLogger::Configuration AppLogger::configuration() {
    auto& state = shared();
    std::lock_guard guard(state.lock);
    return state.configuration;
}

std::string AppLogger::defaultSubsystem() { return defaultSubsystemStorage(); }

void AppLogger::setDefaultSubsystem(std::string subsystem) { defaultSubsystemStorage() = std::move(subsystem); }

std::string AppLogger::mirrorLine(Level level, std::string_view category, std::string_view message,
                                  std::chrono::system_clock::time_point when) {
    const auto sinceEpoch = when.time_since_epoch();
    // Rounds down rather than towards zero, so the milliseconds stay in 0...999 even before the
    // epoch: -0.25 s becomes second -1 plus 750 ms.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count();
    std::time_t clockSeconds = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    localtime_r(&clockSeconds, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));

    std::string line;
    // The fixed text, the stamp and the longest level name come to 36 characters, so 40 avoids a
    // reallocation.
    line.reserve(category.size() + message.size() + 40);
    line.append("[").append(stamp).append("] [").append(shortName(level)).append("] [Sonvale.");
    line.append(category).append("] ").append(message).append("\n");
    return line;
}

AppLogger::Sinks AppLogger::replaceSinks(Sinks sinks) {
    auto& state = shared();
    std::lock_guard guard(state.lock);
    // All sinks change under one lock, so a concurrent log call sees either the old set or the new
    // one; the parameter then holds the old set.
    std::swap(state.sinks, sinks);
    return sinks;
}

void AppLogger::log(Level level, std::string_view message) const {
    const auto settings = configuration();
    if (level < settings.minimumLevel)
        return;
    // A copy is called with the lock released, so a sink may use the logger's static functions
    // without deadlock and stays alive if it is replaced meanwhile.
    const auto sinks = currentSinks();
    if (sinks.systemLog)
        sinks.systemLog(level, subsystem_, category_, message);
    else
        writeToSystemLog(level, subsystem_, category_, message);

    // The mirror has its own fixed threshold on top of the minimum level: with the minimum at
    // debug, a notice reaches the system log alone and an error reaches both.
    if (!settings.mirrorsToConsole || level < Level::warning)
        return;
    const auto now = sinks.now ? sinks.now() : std::chrono::system_clock::now();
    const auto line = mirrorLine(level, category_, message, now);
    const auto failure = sinks.console ? sinks.console(line) : writeToStandardError(line);
    if (!failure.empty()) {
        // Reported on stdout directly, since going through the logger would try the failing
        // console again.
        std::string text = "Failed to write to stderr: " + failure + "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
}

} // namespace sonvale
