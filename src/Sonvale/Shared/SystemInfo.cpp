#include "Sonvale/Shared/SystemInfo.hpp"

#include "Sonvale/Shared/SystemInfoReporter.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>

namespace sonvale {
namespace {

constexpr const char *kBuildArchitecture =
#if defined(__aarch64__)
    "arm64";
#elif defined(__x86_64__)
    "x86_64";
#else
    nullptr;
#endif

// Kernel text files report no size, so they are read up to a bound; the lines read from them come first
// (a machine of hundreds of processors lists its first one in the first kilobytes).
constexpr std::streamsize kMaxSystemFileBytes = 1 << 20;

std::optional<std::string> readFile(const std::filesystem::path &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string content(static_cast<std::size_t>(kMaxSystemFileBytes), '\0');
    file.read(content.data(), kMaxSystemFileBytes);
    content.resize(static_cast<std::size_t>(file.gcount()));
    return content;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return "";
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// A system text value: the text up to its first zero byte, trimmed; an empty value counts as none.
std::optional<std::string> systemText(const std::filesystem::path &path) {
    auto content = readFile(path);
    if (!content)
        return std::nullopt;
    auto value = trimmed(std::string_view(*content).substr(0, content->find('\0')));
    if (value.empty())
        return std::nullopt;
    return platform::text::repairedUtf8(value);
}

// The value of the first "key : value" line in a /proc file.
std::optional<std::string> procField(const std::string &content, std::string_view key) {
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos || trimmed(std::string_view(line).substr(0, colon)) != key)
            continue;
        auto value = trimmed(std::string_view(line).substr(colon + 1));
        if (value.empty())
            return std::nullopt;
        return platform::text::repairedUtf8(value);
    }
    return std::nullopt;
}

std::optional<std::string> processorBrand(const std::filesystem::path &root) {
    const auto cpuInfo = readFile(root / "proc/cpuinfo");
    return cpuInfo ? procField(*cpuInfo, "model name") : std::nullopt;
}

// Boards describe themselves in the device tree, PCs and virtual machines in their firmware tables.
std::optional<std::string> machineModel(const std::filesystem::path &root) {
    if (auto model = systemText(root / "sys/firmware/devicetree/base/model"))
        return model;
    return systemText(root / "sys/devices/virtual/dmi/id/product_name");
}

long sysconfValue(int name) {
    return std::max(0L, ::sysconf(name));
}

std::optional<std::uint64_t> statusKilobytes(std::string_view key) {
    const auto status = readFile("/proc/self/status");
    if (!status)
        return std::nullopt;
    const auto value = procField(*status, key);
    if (!value)
        return std::nullopt;
    try {
        return static_cast<std::uint64_t>(std::stoull(*value)) * 1024;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Keeps up to `decimals` digits after the point, without trailing zeros.
std::string withDecimals(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string text = buffer;
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.')
            text.pop_back();
    }
    return text;
}

} // namespace

std::string SystemInfo::summary() {
    return summary(currentHost());
}

std::string SystemInfo::summary(const Host &host) {
    const std::string chip = host.brandString ? *host.brandString : host.model ? *host.model : "UnknownChip";
    return host.osName + " " + host.osVersion + ", arch=" + host.architecture + ", chip=" + chip +
           ", cores=" + std::to_string(host.activeProcessors) + "/" + std::to_string(host.processors) +
           ", mem=" + formatMemorySize(host.physicalMemoryBytes) + ", rosetta=" + (host.translated ? "true" : "false");
}

SystemInfo::Host SystemInfo::currentHost(const std::filesystem::path &root) {
    Host host;
    struct utsname names {};
    std::string machine;
    if (::uname(&names) == 0) {
        host.osName = names.sysname;
        host.osVersion = names.release;
        machine = names.machine;
    }
    host.architecture = kBuildArchitecture ? kBuildArchitecture : machine;
    host.brandString = processorBrand(root);
    host.model = machineModel(root);
    host.activeProcessors = sysconfValue(_SC_NPROCESSORS_ONLN);
    host.processors = sysconfValue(_SC_NPROCESSORS_CONF);
    host.physicalMemoryBytes = static_cast<std::uint64_t>(sysconfValue(_SC_PHYS_PAGES)) *
                               static_cast<std::uint64_t>(sysconfValue(_SC_PAGESIZE));
    // An x86-64 build on an arm64 kernel can only be running under a translator.
    host.translated = isIntelMac && machine == "aarch64";
    return host;
}

void SystemInfo::logOnce(const AppLogger &logger) {
    SystemInfoReporter::shared().logOnce(logger);
}

std::optional<std::uint64_t> SystemInfo::currentResidentMemoryBytes() {
    return statusKilobytes("VmRSS");
}

std::optional<std::uint64_t> SystemInfo::peakResidentMemoryBytes() {
    return statusKilobytes("VmHWM");
}

std::string SystemInfo::formatMemorySize(std::uint64_t bytes) {
    if (bytes == 0)
        return "Zero KB";
    if (bytes == 1)
        return "1 byte";
    if (bytes < 1024)
        return std::to_string(bytes) + " bytes";
    // Larger units show more decimals, as their rounding hides more.
    struct Unit {
        const char *name;
        int decimals;
    };
    static constexpr std::array<Unit, 6> units{{{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};
    double value = static_cast<double>(bytes) / 1024.0;
    size_t unit = 0;
    // Moves up also when rounding would show 1024 of the smaller unit.
    while (unit + 1 < units.size() &&
           std::round(value * std::pow(10, units[unit].decimals)) >= 1024.0 * std::pow(10, units[unit].decimals)) {
        value /= 1024.0;
        ++unit;
    }
    return withDecimals(value, units[unit].decimals) + " " + units[unit].name;
}

} // namespace sonvale
