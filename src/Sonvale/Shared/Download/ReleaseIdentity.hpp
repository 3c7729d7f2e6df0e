#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace sonvale {

// What tells one release of a store folder from another, for a program that reads the folder without its
// lock while the lock's owner may replace it, or download beside it. A replacement that sets the folder
// aside puts a new folder in its place; one that trades places inside the folder moves every entry of the
// old release out and the new one's in; a repair rewrites files. So the identity is the folder's own
// identity and every entry below it by path, kind and identity (a file also by size and time of its last
// change), the revision marker among them, and whether a replacement is under way: a copy set aside beside
// the folder, or a trade of places begun in it.
//
// What belongs to no release a reader sees is left out: a new release downloading in `.incoming-release`,
// an old one left in `.previous-release`, a download's unfinished files (".partial" and their resume
// validators), and what lies in a subfolder the reader may not list. An entry that comes while the folder
// is read (a file of another precision, finished beside the release) was not read with it; only a
// revision marker that comes says another release came.
class ReleaseIdentity {
public:
    // Throws std::filesystem::filesystem_error ("Cannot list the model folder") when the folder itself
    // may not be listed: it is not known what it holds, which is not a replacement.
    static ReleaseIdentity of(const std::filesystem::path &folder);

    // Whether another program is replacing the release now: the folder then holds no release known whole.
    bool isBeingReplaced() const noexcept { return beingReplaced_; }

    // Whether `later`, taken after a read that began with this identity, shows the release read
    // unchanged: no replacement under way, every entry still there as it was, and no revision marker come.
    bool isHeldUnchangedIn(const ReleaseIdentity &later) const;

private:
    void add(const std::filesystem::path &folder, const std::filesystem::path &entry);
    void listBelow(const std::filesystem::path &folder, const std::filesystem::path &directory);

    std::map<std::string, std::string> entries_;
    bool beingReplaced_ = false;
};

} // namespace sonvale
