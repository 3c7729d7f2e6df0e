#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace sonvale {

class AppLogger;

// Describes the machine in one log line and reports the process's memory use.
class SystemInfo {
public:
    // What the summary line is made of.
    struct Host {
        std::string osName;    // "Linux"
        std::string osVersion; // the kernel release
        std::string architecture;
        std::optional<std::string> brandString; // the processor's marketing name
        std::optional<std::string> model;       // the board or machine model, used when there is no brand
        long activeProcessors = 0;
        long processors = 0;
        std::uint64_t physicalMemoryBytes = 0;
        bool translated = false; // running under a binary translator
    };

    // Named after the platform the package first ran on; they say which processor family the package
    // is built for.
#if defined(__aarch64__)
    static constexpr bool isAppleSilicon = true;
#else
    static constexpr bool isAppleSilicon = false;
#endif
#if defined(__x86_64__)
    static constexpr bool isIntelMac = true;
#else
    static constexpr bool isIntelMac = false;
#endif

    // "Linux 6.1.0, arch=x86_64, chip=..., cores=8/8, mem=16 GB, rosetta=false"
    static std::string summary();
    static std::string summary(const Host &host);
    // The host as the system describes it below `root` (its /proc, /sys and uname).
    static Host currentHost(const std::filesystem::path &root = "/");

    // Logs "Host environment: " and the summary at info level, once per process.
    static void logOnce(const AppLogger &logger);

    static std::optional<std::uint64_t> currentResidentMemoryBytes();
    static std::optional<std::uint64_t> peakResidentMemoryBytes();

    // A byte count in binary units the way memory sizes are shown: "16 GB", "15.51 GB", "512 bytes".
    static std::string formatMemorySize(std::uint64_t bytes);
};

} // namespace sonvale
