#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace sonvale::platform::log {

// Category under which intervals show up beside ordinary log entries.
inline constexpr const char *kPointsOfInterest = "PointsOfInterest";

// Marks named intervals of work for profiling. Linux has no signpost facility, so each interval becomes two
// debug entries in the system log ("begin <name>", "end <name> (<ms> ms)"). Intervals never affect results.
class Signposter {
public:
    class Interval {
    public:
        Interval(Interval &&other) noexcept;
        Interval &operator=(Interval &&) = delete;
        Interval(const Interval &) = delete;
        Interval &operator=(const Interval &) = delete;
        ~Interval();

        // Closes the interval now; later calls and the destructor do nothing.
        void end();

    private:
        friend class Signposter;
        Interval(const Signposter &owner, std::string name);

        const Signposter *owner_;
        std::string name_;
        std::chrono::steady_clock::time_point start_;
    };

    Signposter(std::string subsystem, std::string category);

    Interval beginInterval(std::string_view name) const;

    const std::string &subsystem() const noexcept { return subsystem_; }
    const std::string &category() const noexcept { return category_; }

private:
    std::string subsystem_;
    std::string category_;
};

} // namespace sonvale::platform::log
