#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace sonvale {

// What tells one release of a store folder from another, for a program that reads the folder without its
// lock while the lock's owner may replace it. A replacement that sets the folder aside puts a new folder in
// its place; one that trades places inside the folder brings in other entries (the revision marker among
// them) and removes the old ones; a repair rewrites files. So the identity is every entry from the folder
// down (the folder's own included) by path, kind, identity, size and time of its last change, and whether
// a replacement is under way: a copy set aside beside the folder, or a trade of places begun in it. A new
// release downloading in `.incoming-release`, and an old one left in `.previous-release`, belong to
// neither release that a reader sees, and are left out.
class ReleaseIdentity {
public:
    static ReleaseIdentity of(const std::filesystem::path &folder);

    // Whether another program is replacing the release now: the folder then holds no release known whole.
    bool isBeingReplaced() const noexcept { return beingReplaced_; }

    bool operator==(const ReleaseIdentity &) const = default;

private:
    std::map<std::string, std::string> entries_;
    bool beingReplaced_ = false;
};

} // namespace sonvale
