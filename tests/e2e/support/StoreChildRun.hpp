#pragma once

#include "Sonvale/Shared/Download/FolderSetAside.hpp"

#include <functional>
#include <optional>
#include <sys/types.h>

namespace sonvale::testing {

// How a piece of work run in a child process ended.
enum class ChildEnd { succeeded, failed, killed };
const char *describe(ChildEnd end);

// A piece of work run in a forked child process, its store folder renames going through `rename` (the
// file system's when empty). With `killBeforeRename` the child is killed with SIGKILL just before that
// rename (counted from 1), as a program killed at that moment; one that renames less ends as its work
// does. The child's failures go to its standard error. The parent must not have used the hub client or
// started threads of its own other than the loopback hub's (the child has only the forking one).
class StoreChild {
public:
    explicit StoreChild(const std::function<void()> &work, const FolderSetAside::FolderRename &rename = {},
                        std::optional<int> killBeforeRename = std::nullopt);
    // Kills the child unless it was waited for.
    ~StoreChild();
    StoreChild(const StoreChild &) = delete;
    StoreChild &operator=(const StoreChild &) = delete;

    pid_t pid() const noexcept { return pid_; }
    // Kills the child with SIGKILL.
    void kill() noexcept;
    // Waits for the child to end.
    ChildEnd ended();

private:
    pid_t pid_ = -1;
    std::optional<ChildEnd> end_;
};

// Runs the work in a child and waits for it.
ChildEnd runInChild(const std::function<void()> &work, const FolderSetAside::FolderRename &rename = {},
                    std::optional<int> killBeforeRename = std::nullopt);

// Runs the work in a child that this process kills with SIGKILL as soon as `moment` returns true (it
// waits for an event of the child's work, such as the hub holding one of its transfers). When `moment`
// returns false the child is killed all the same and the run counts as failed.
ChildEnd runKilledWhen(const std::function<bool()> &moment, const std::function<void()> &work,
                       const FolderSetAside::FolderRename &rename = {});

} // namespace sonvale::testing
