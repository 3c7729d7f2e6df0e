#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sonvale {

// The package's logger: every component holds one made with its category. Messages go to the system
// log; warnings, errors and faults are also mirrored as one line on standard error. The minimum level
// and the mirror switch are process-wide and guarded by one lock.
class AppLogger {
public:
    enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };

    // The level with the given raw value, or none outside 0...5.
    static std::optional<Level> levelFromRawValue(int rawValue);
    // "DEBUG", "INFO", "NOTICE", "WARN", "ERROR", "FAULT".
    static const char* shortName(Level level);

    struct Configuration {
        Level minimumLevel = Level::debug;
        bool mirrorsToConsole = true;
        bool operator==(const Configuration&) const = default;
    };

    // Where log output goes. The defaults write to syslog, to file descriptor 2 and read the system
    // clock; tests swap them to observe the logger.
    struct Sinks {
        std::function<void(Level, const std::string& subsystem, const std::string& category,
                           std::string_view message)>
            systemLog;
        // Writes one whole line; returns an empty text on success, else the failure's description.
        std::function<std::string(std::string_view line)> console;
        std::function<std::chrono::system_clock::time_point()> now;
    };

    explicit AppLogger(std::string category);
    AppLogger(std::string subsystem, std::string category);

    void debug(std::string_view message) const { log(Level::debug, message); }
    void info(std::string_view message) const { log(Level::info, message); }
    void notice(std::string_view message) const { log(Level::notice, message); }
    void warning(std::string_view message) const { log(Level::warning, message); }
    void error(std::string_view message) const { log(Level::error, message); }
    void fault(std::string_view message) const { log(Level::fault, message); }

    const std::string& subsystem() const noexcept { return subsystem_; }
    const std::string& category() const noexcept { return category_; }

    static Level minimumLevel();
    static void setMinimumLevel(Level level);
    static bool mirrorsToConsole();
    static void setMirrorsToConsole(bool mirrors);
    static Configuration configuration();

    // Read when a logger is made with a category alone; set it before other threads make loggers.
    static std::string defaultSubsystem();
    static void setDefaultSubsystem(std::string subsystem);

    // The mirrored line: "[HH:mm:ss.SSS] [WARN] [Sonvale.<category>] <message>\n", in local time.
    static std::string mirrorLine(Level level, std::string_view category, std::string_view message,
                                  std::chrono::system_clock::time_point when);

    // Replaces the sinks (all of them; empty members fall back to the defaults) and returns the old
    // ones. Meant for tests.
    static Sinks replaceSinks(Sinks sinks);

private:
    void log(Level level, std::string_view message) const;

    std::string subsystem_;
    std::string category_;
};

} // namespace sonvale
