/*
 * Makes a package folder link-free before compiling by copying it only when needed. prepare()
 * resolves the package path and has containsLink() walk it. Without a link the resolved folder
 * itself is returned and nothing is written. Otherwise copyResolvingLinks() rebuilds the tree
 * under a randomly named temporary folder, whose ownership passes to the caller on success.
 */
#include "Sonvale/Decision/Quorvel/QuorvelPackage.hpp"

#include "Sonvale/Decision/Quorvel/QuorvelError.hpp"
#include "platform/core/Uuid.hpp"

namespace sonvale {
namespace fs = std::filesystem;

namespace {

QuorvelError unsupportedFileType() {
    return QuorvelError::invalidModel("Package contains an unsupported file type");
}

// True at the first symbolic link below `root`. A FIFO, socket or device fails at once: the compiler
// would block on it or read it without end.
bool containsLink(const fs::path &root) {
    std::error_code unreadable;
    fs::recursive_directory_iterator walk(root, unreadable);
    // A package that is a single regular file ends up here, since it cannot be opened as a folder.
    if (unreadable)
        return false; // nothing to walk
    // The walk does not descend into linked folders, so a link cycle cannot trap it; errors while
    // advancing are thrown.
    for (const auto &entry : walk) {
        const auto status = entry.symlink_status();
        if (fs::is_symlink(status))
            return true;
        if (!fs::is_directory(status) && !fs::is_regular_file(status))
            throw unsupportedFileType();
    }
    return false;
}

} // namespace

QuorvelPackage QuorvelPackage::prepare(const fs::path &package) {
    const auto resolved = fs::canonical(package);
    if (!containsLink(resolved))
        return {resolved, std::nullopt};

    const auto root = fs::temp_directory_path() / platform::Uuid::random().string();
    const auto destination = root / resolved.filename();
    fs::create_directories(root);
    try {
        copyResolvingLinks(resolved, destination, {});
    } catch (...) {
        // The error code keeps a failed removal from replacing the exception being rethrown.
        std::error_code ignored;
        fs::remove_all(root, ignored);
        throw;
    }
    return {destination, root};
}

void QuorvelPackage::copyResolvingLinks(const fs::path &from, const fs::path &to,
                                        const std::set<std::string> &ancestors) {
    const auto source = fs::canonical(from);
    const auto status = fs::status(source);
    if (fs::is_directory(status)) {
        if (ancestors.contains(source.string()))
            throw QuorvelError::invalidModel("Package contains a symbolic-link cycle");
        // Each branch gets its own set, so two sibling links to one folder are both copied; only a
        // folder met again below itself counts as a cycle.
        auto extended = ancestors;
        extended.insert(source.string());
        fs::create_directory(to);
        for (const auto &entry : fs::directory_iterator(source))
            copyResolvingLinks(entry.path(), to / entry.path().filename(), extended);
    } else if (fs::is_regular_file(status)) {
        fs::copy_file(source, to);
    } else {
        throw unsupportedFileType();
    }
}

} // namespace sonvale
