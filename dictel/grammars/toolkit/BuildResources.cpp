/*
 * Asks Linux for the cores and memory a build may use; the memory functions return nothing when
 * the figure cannot be read.
 */
#include "BuildResources.hpp"

#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

namespace dictel::grammars {

unsigned usable_cores() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) == 0 && CPU_COUNT(&mask) > 0)
        return static_cast<unsigned>(CPU_COUNT(&mask));
    // `hardware_concurrency` may return 0 when the count is unknown, hence the floor of one.
    const unsigned online = std::thread::hardware_concurrency();
    return online > 0 ? online : 1;
}

std::optional<std::uint64_t> available_memory_bytes() {
    std::ifstream meminfo("/proc/meminfo");
    const std::string key = "MemAvailable:";
    for (std::string line; std::getline(meminfo, line);) {
        // `stoull` skips the padding after the key and stops before the unit, so "MemAvailable:
        // 2048 kB" gives 2048 * 1024 = 2097152 bytes.
        if (line.rfind(key, 0) == 0)
            return std::stoull(line.substr(key.size())) * 1024; // given in kB
    }
    return std::nullopt;
}

std::optional<std::uint64_t> resident_memory_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident_pages = 0;
    if (!(statm >> size >> resident_pages))
        return std::nullopt;
    // The second field of statm counts pages: 1000 pages of 4096 bytes are 4096000 bytes.
    return resident_pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

} // namespace dictel::grammars
