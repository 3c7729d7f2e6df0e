#pragma once

#include <filesystem>

namespace sonvale::testing {

// Stands for a store folder that cannot be moved (a mount point): while it lives, renaming the folder the
// way store set-asides do fails as there ("Device or resource busy"); other renames go ahead.
class UnmovableFolder {
public:
    explicit UnmovableFolder(std::filesystem::path folder);
    ~UnmovableFolder();
    UnmovableFolder(const UnmovableFolder &) = delete;
    UnmovableFolder &operator=(const UnmovableFolder &) = delete;
};

} // namespace sonvale::testing
