/*
 * Installs a folder rename that reports one source path as busy and hands other renames to the
 * file system.
 */
#include "e2e/support/UnmovableFolder.hpp"

#include <system_error>
#include <utility>

namespace sonvale::testing {

namespace fs = std::filesystem;

FolderSetAside::FolderRename UnmovableFolder::refusingToMove(fs::path folder) {
    return [folder = std::move(folder)](const fs::path &from, const fs::path &to, std::error_code &error) {
        // Paths are compared as written, without resolving links or "..".
        if (from == folder)
            error = std::make_error_code(std::errc::device_or_resource_busy);
        else
            fs::rename(from, to, error);
    };
}

UnmovableFolder::UnmovableFolder(fs::path folder) {
    FolderSetAside::renameFoldersWith(refusingToMove(std::move(folder)));
}

UnmovableFolder::~UnmovableFolder() {
    // An empty function replaces the hook; one installed before this object is not brought back.
    FolderSetAside::renameFoldersWith({});
}

} // namespace sonvale::testing
