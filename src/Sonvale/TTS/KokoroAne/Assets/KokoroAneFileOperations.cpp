#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneFileOperations.hpp"

namespace sonvale {

namespace fs = std::filesystem;

bool KokoroAneFileOperations::exists(const fs::path &path) const {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

void KokoroAneFileOperations::remove(const fs::path &path) {
    // remove_all looks at the entry itself: a link goes, its target stays.
    fs::remove_all(path);
}

void KokoroAneFileOperations::move(const fs::path &from, const fs::path &to) {
    fs::rename(from, to);
}

KokoroAneFileOperations &KokoroAneFileOperations::standard() {
    static KokoroAneFileOperations operations;
    return operations;
}

} // namespace sonvale
