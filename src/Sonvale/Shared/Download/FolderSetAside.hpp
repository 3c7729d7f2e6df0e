#pragma once

#include <filesystem>

namespace sonvale {

// Moves a store folder that failed to load out of the way before it is downloaded again, and puts it
// back unless the repair succeeds: a folder is never lost to a repair that the hub cannot complete
// (unreachable, offline, cancelled). The folder waits beside its place as "." + name + ".set-aside";
// one left behind by an earlier, interrupted repair is replaced.
class FolderSetAside {
public:
    explicit FolderSetAside(std::filesystem::path folder);
    // Restores the folder unless kept() was called.
    ~FolderSetAside();
    FolderSetAside(const FolderSetAside &) = delete;
    FolderSetAside &operator=(const FolderSetAside &) = delete;

    // The repair succeeded: the folder set aside is deleted.
    void discard() noexcept;
    // The repair failed: what the repair left in the folder's place is removed and the folder set
    // aside comes back. Failures are logged, never thrown.
    void restore() noexcept;

private:
    std::filesystem::path folder_;
    std::filesystem::path aside_;
    bool holding_ = false;
};

} // namespace sonvale
