#pragma once

#include "Sonvale/Shared/Download/FolderSetAside.hpp"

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

    // The store's folder rename while `folder` cannot be moved.
    static FolderSetAside::FolderRename refusingToMove(std::filesystem::path folder);
};

} // namespace sonvale::testing
