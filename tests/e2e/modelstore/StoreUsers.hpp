#pragma once

#include <filesystem>
#include <sys/types.h>

namespace sonvale::testing {

// The user a child process becomes where the store must belong to someone else ("nobody").
inline constexpr uid_t kOtherUser = 65534;

// Hands `root` and everything below it over to `owner` (links themselves, not their targets).
void setOwnerBelow(const std::filesystem::path &root, uid_t owner);
// Every folder from `root` up to the temporary folder may be entered by another user.
void openToOthers(const std::filesystem::path &root);
// The process becomes kOtherUser, for good.
void becomeOtherUser();
// Mounts `root` read-only over itself, in a mount namespace of the process's own, so that nothing outside
// the process sees the mount.
void mountReadOnly(const std::filesystem::path &root);

} // namespace sonvale::testing
