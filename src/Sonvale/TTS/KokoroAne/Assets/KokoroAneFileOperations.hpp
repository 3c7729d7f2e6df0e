#pragma once

#include <filesystem>

namespace sonvale {

// The file-system steps of the Kokoro cache repair, behind one interface so that tests can make a single
// step fail. Symbolic links are never followed: a link counts as present even when it dangles, and it is
// removed or moved as a link.
class KokoroAneFileOperations {
public:
    virtual ~KokoroAneFileOperations() = default;

    // Whether anything (file, folder, link) stands at the path.
    virtual bool exists(const std::filesystem::path &path) const;
    // Deletes whatever stands at the path, a folder with its contents; throws filesystem_error.
    virtual void remove(const std::filesystem::path &path);
    // Renames `from` to `to` within one file system; throws filesystem_error.
    virtual void move(const std::filesystem::path &from, const std::filesystem::path &to);

    // The operations of the real file system.
    static KokoroAneFileOperations &standard();
};

} // namespace sonvale
