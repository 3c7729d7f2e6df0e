#pragma once

#include <filesystem>

namespace sonvale {

// Moves a store folder (or file) that is to be replaced out of the way before it is downloaded again
// (it failed to load, was rejected, or is of an older release), and puts it back unless the download
// succeeds: nothing is lost to a download that the hub cannot complete (unreachable, offline,
// cancelled). It waits beside its place as "." + name + ".set-aside"; one left behind by an earlier,
// interrupted download is replaced.
class FolderSetAside {
public:
    explicit FolderSetAside(std::filesystem::path folder);
    // Restores the folder unless kept() was called.
    ~FolderSetAside();
    FolderSetAside(const FolderSetAside &) = delete;
    FolderSetAside &operator=(const FolderSetAside &) = delete;

    // The repair succeeded: the folder set aside is deleted.
    void discard() noexcept;
    // The same for a copy that was replaced whole, not repaired: deleted without the repair's log line.
    void discardReplaced() noexcept;
    // The repair failed: what the repair left in the folder's place is removed and the folder set
    // aside comes back. Failures are logged, never thrown.
    void restore() noexcept;

private:
    // Deletes what waits aside; false when it could not be deleted (logged).
    bool deleteAside() noexcept;

    std::filesystem::path folder_;
    std::filesystem::path aside_;
    bool holding_ = false;
};

} // namespace sonvale
