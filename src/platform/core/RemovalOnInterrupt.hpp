#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

namespace sonvale::platform {

// Files that an interrupt (SIGINT or SIGTERM) removes before it ends the process: files that exist only
// while work is under way, such as one written under a hidden name until it takes its own. The process
// then ends as the signal would have ended it. A signal the process ignores, or that something else
// already handles, is left as it is.
class RemovalOnInterrupt {
public:
    // Registers the path. Returns its ticket, or none when the process has no room for another (an
    // interrupt then leaves that file behind).
    static std::optional<std::size_t> add(const std::filesystem::path &path) noexcept;
    // The file of the ticket is no longer removed by an interrupt.
    static void drop(std::size_t ticket) noexcept;

    // While one lives, an interrupt waits: it takes effect when the last one ends, so that files which
    // change names together are removed or kept as a whole.
    class Hold {
    public:
        Hold() noexcept;
        ~Hold();
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
    };
};

} // namespace sonvale::platform
