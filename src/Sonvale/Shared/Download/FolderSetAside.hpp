#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace sonvale {

// Moves a store folder (or file) that is to be replaced out of the way before it is downloaded again
// (it failed to load, was rejected, or is of an older release), and puts it back unless the download
// succeeds: nothing is lost to a download that the hub cannot complete (unreachable, offline,
// cancelled). It waits beside its place as "." + name + ".set-aside".
//
// A run killed while a folder waits aside leaves it there, beside whatever the download had made of the
// folder. What waits aside is deleted only once the new copy is whole (it goes by a rename to
// "." + name + ".deleting", then is removed), so one found under its own name is the last whole copy:
// recover() puts it back, and a folder set aside again first does the same.
class FolderSetAside {
public:
    explicit FolderSetAside(std::filesystem::path folder);
    // Restores the folder unless kept() was called.
    ~FolderSetAside();
    FolderSetAside(const FolderSetAside &) = delete;
    FolderSetAside &operator=(const FolderSetAside &) = delete;

    // Whether the folder waits aside now; false when there was none, or it could not be moved (a mount
    // point, a store whose root the user cannot write): then it is still in its place, whole.
    bool isSetAside() const noexcept { return holding_; }
    // For a forced download, which must not leave the old copy in its place and call it new: throws
    // DownloadError naming the folder and why it could not be moved, when it is there and was not set
    // aside.
    void requireSetAside() const;
    // Why the folder stays in its place, when it is because the store refuses to be written (a read-only
    // file system, another user's store): nothing can replace it there. Empty otherwise.
    std::optional<std::string> storeRefusal() const;

    // How store folders are moved (the file system's rename). Tests put in one that fails, standing for
    // a folder that cannot be moved; an empty function restores the file system's.
    using FolderRename = std::function<void(const std::filesystem::path &, const std::filesystem::path &,
                                            std::error_code &)>;
    static void renameFoldersWith(FolderRename rename);
    // Moves a store folder the way set-asides do; the error says why it could not.
    static void renameFolder(const std::filesystem::path &from, const std::filesystem::path &to,
                             std::error_code &error);

    // Puts back a copy of `folder` that a killed run left set aside, in place of what that run made of the
    // folder, and removes what a killed run was deleting. Copies this process holds aside are left alone;
    // the caller holds the folder's store lock, so no other process holds any. Failures are logged; the
    // first is returned (none when everything was settled).
    static std::error_code recover(const std::filesystem::path &folder) noexcept;
    // Whether a copy of `folder` that a killed run set aside waits beside it (what this process holds
    // aside does not count): the folder in its place is then not known whole.
    static bool waitsAside(const std::filesystem::path &folder);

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
    // Why a folder that is there could not be set aside.
    std::error_code failure_;
};

} // namespace sonvale
