#include "e2e/support/UnmovableFolder.hpp"

#include "Sonvale/Shared/Download/FolderSetAside.hpp"

#include <system_error>
#include <utility>

namespace sonvale::testing {

namespace fs = std::filesystem;

UnmovableFolder::UnmovableFolder(fs::path folder) {
    FolderSetAside::renameFoldersWith(
        [folder = std::move(folder)](const fs::path &from, const fs::path &to, std::error_code &error) {
            if (from == folder)
                error = std::make_error_code(std::errc::device_or_resource_busy);
            else
                fs::rename(from, to, error);
        });
}

UnmovableFolder::~UnmovableFolder() {
    FolderSetAside::renameFoldersWith({});
}

} // namespace sonvale::testing
