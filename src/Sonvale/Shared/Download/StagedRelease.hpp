#pragma once

#include <filesystem>
#include <system_error>
#include <vector>

namespace sonvale {

// A new release of a store folder that cannot be set aside (a mount point, a store whose root the user
// cannot write), made inside that folder: the old release stays whole until the new one is complete
// and loads, and then the two trade places entry by entry, within the folder's own file system. Nothing
// of the old release is deleted before that.
//
// The staging folders inside the folder say how far a run got, so that the next one can settle what a
// killed run left (recover()):
//   .incoming-release     the new release while it downloads: never whole, deleted;
//   .installing-release   the new release, whole, while the two trade places (renamed from the above
//                         before the first old entry moves): the trade is finished;
//   .outgoing-release     old entries on their way out, while .installing-release is untouched;
//   .previous-release     every old entry, once all are out; deleted when the trade is done. Alone
//                         (no .installing-release) it marks a finished trade: the folder holds the new
//                         release whole, and the next run that can write the folder removes it.
class StagedRelease {
public:
    // Settles what a killed run left (see recover()), then makes the empty folder the new release is
    // downloaded into, folder/".incoming-release". Throws DownloadError naming the folder and the cause.
    explicit StagedRelease(std::filesystem::path folder);
    // Removes the new release unless it was installed.
    ~StagedRelease();
    StagedRelease(const StagedRelease &) = delete;
    StagedRelease &operator=(const StagedRelease &) = delete;

    // Where the new release is downloaded.
    const std::filesystem::path &incoming() const noexcept { return incoming_; }
    // Puts the new release, which must be whole, in the old one's place, then deletes the old one. When
    // an entry cannot move, every entry goes back where it was and DownloadError names the folder and the
    // cause.
    void install();

    // Finishes a trade of places that a killed run began (the new release was whole) and deletes what a
    // killed run left of a download or of an old release. The caller holds the folder's store lock.
    // Failures are logged (the next holder tries again); the first is returned.
    static std::error_code recover(const std::filesystem::path &folder) noexcept;
    // Whether a trade of places that a killed run began is unfinished: the folder then holds neither
    // release whole. (A download left in .incoming-release leaves the old release whole, and an old
    // release left in .previous-release the new one.)
    static bool isUnsettled(const std::filesystem::path &folder);
    // Whether an entry of a folder holds neither the release a reader finds there nor one that replaces it
    // under the reader's eyes: a new release downloading (.incoming-release), or an old one whose trade is
    // finished (.previous-release).
    static bool isOutsideTheRelease(const std::filesystem::path &entry);
    // Where `path`, inside a folder's incoming release, will be once the release is installed: the
    // store path a user knows. Other paths are returned as they are.
    static std::filesystem::path installedPlace(const std::filesystem::path &path);

private:
    std::filesystem::path folder_;
    std::filesystem::path incoming_;
    bool installed_ = false;
};

} // namespace sonvale
