#pragma once

#include <filesystem>
#include <vector>

namespace sonvale {

// A new release of a store folder that cannot be set aside (a mount point, a store whose root the user
// cannot write), made inside that folder: the old release stays whole until the new one is complete
// and loads, and then the two trade places entry by entry, within the folder's own file system. Nothing
// of the old release is deleted before that.
class StagedRelease {
public:
    // Makes the empty folder the new release is downloaded into, folder/".incoming-release" (one left by
    // an interrupted run goes first). Throws DownloadError naming the folder and the cause.
    explicit StagedRelease(std::filesystem::path folder);
    // Removes the new release unless it was installed.
    ~StagedRelease();
    StagedRelease(const StagedRelease &) = delete;
    StagedRelease &operator=(const StagedRelease &) = delete;

    // Where the new release is downloaded.
    const std::filesystem::path &incoming() const noexcept { return incoming_; }
    // Puts the new release in the old one's place, then deletes the old one. When an entry cannot move,
    // every entry goes back where it was and DownloadError names the folder and the cause.
    void install();

private:
    struct Move {
        std::filesystem::path from;
        std::filesystem::path to;
    };
    // Moves every entry of `from` (but the staging folders) into `to`, recording each move.
    void moveEntries(const std::filesystem::path &from, const std::filesystem::path &to, std::vector<Move> &moves);
    static void undo(std::vector<Move> &moves) noexcept;

    std::filesystem::path folder_;
    std::filesystem::path incoming_;
    std::filesystem::path previous_;
    bool installed_ = false;
};

} // namespace sonvale
