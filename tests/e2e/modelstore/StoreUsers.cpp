/*
 * Changes ownership, permissions, identity and mounts through Linux calls; the last two functions
 * alter the calling process itself, so a child should run them.
 */
#include "e2e/modelstore/StoreUsers.hpp"

#include <grp.h>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace sonvale::testing {

namespace fs = std::filesystem;

void setOwnerBelow(const fs::path &root, uid_t owner) {
    // The iterator below leaves out the root itself; the owner's number serves as group too.
    if (::lchown(root.c_str(), owner, owner) != 0)
        throw std::runtime_error("cannot hand " + root.string() + " over");
    for (const auto &entry : fs::recursive_directory_iterator(root))
        if (::lchown(entry.path().c_str(), owner, owner) != 0)
            throw std::runtime_error("cannot hand " + entry.path().string() + " over");
}

void openToOthers(const fs::path &root) {
    const fs::path top = fs::temp_directory_path();
    // With /tmp as top, /tmp/a/b opens b, then a; a root elsewhere ends the walk at "/".
    for (fs::path folder = root; folder != top && folder.has_relative_path(); folder = folder.parent_path())
        fs::permissions(folder,
                        fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);
}

void becomeOtherUser() {
    // Groups go first, since giving up root's user ID loses the right to change them.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
        ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
        throw std::runtime_error("cannot become another user");
}

void mountReadOnly(const fs::path &root) {
    // Private propagation must precede the bind, which makes the root a mount point that the
    // remount can turn read-only.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(root.c_str(), root.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        ::mount(nullptr, root.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        throw std::runtime_error("cannot mount " + root.string() + " read-only");
}

} // namespace sonvale::testing
