/*
 * Decides which paths of a hub repository are listed, adopted and downloaded. Required names
 * become slash-ended prefix patterns, and the include rule built from them steers the tree
 * listing, with one test for folders and another for files. The result can then be widened by root
 * files it lacks and by the remote counterparts of what a legacy local folder holds. downloadList
 * narrows such a list to the requested paths, and requireContainedPaths rejects a list with a path
 * that fails the containment check.
 */
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "Sonvale/Shared/Download/ModelCache.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"

#include <algorithm>
#include <string_view>

namespace sonvale {

namespace {

bool isModelFolderName(std::string_view name) {
    return name.ends_with(".mlmodelc") || name.ends_with(".mlpackage");
}

// A compiled model folder or model package, or anything inside one.
bool isBundlePath(std::string_view path) {
    return isModelFolderName(path) || path.find(".mlmodelc/") != std::string_view::npos ||
           path.find(".mlpackage/") != std::string_view::npos;
}

std::string lastComponent(const std::string &path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

template <typename Predicate> bool anyPattern(const std::vector<std::string> &patterns, Predicate predicate) {
    return std::any_of(patterns.begin(), patterns.end(), predicate);
}

// Whether the folder leads to a required entry or lies inside one.
bool touchesPattern(const std::string &path, const std::vector<std::string> &patterns) {
    return anyPattern(patterns, [&](const std::string &pattern) {
        // For the pattern "a/X.mlmodelc/", the folder "a/X.mlmodelc/weights" passes the first test
        // and "a" the second. The added slash keeps "a" from leading to "ab/X.mlmodelc/".
        return path.starts_with(pattern) || pattern.starts_with(path + "/");
    });
}

bool includesDirectory(const std::string &path, const std::optional<std::string> &subPath,
                       const std::vector<std::string> &patterns) {
    if (!subPath)
        return patterns.empty() || touchesPattern(path, patterns);
    // Bundles are judged before the general subfolder test, which would let them all in. With
    // subPath "v2" and the pattern "v2/A.mlmodelc/", "v2/B.mlmodelc" is refused here, while the
    // plain folder "v2/extra" is accepted below.
    if (!patterns.empty() && isBundlePath(path))
        return anyPattern(patterns, [&](const std::string &pattern) {
            return (path + "/").starts_with(pattern) || pattern.starts_with(path + "/");
        });
    return path == *subPath || path.starts_with(*subPath + "/") || touchesPattern(path, patterns);
}

bool includesFile(const std::string &path, const std::optional<std::string> &subPath,
                  const std::vector<std::string> &patterns) {
    const bool required =
        patterns.empty() || anyPattern(patterns, [&](const std::string &pattern) { return path.starts_with(pattern); });
    // Patterns end in a slash, so a required plain file such as "vocab.bin" never starts with its
    // own pattern "vocab.bin/"; only the comparison with the slash added finds it.
    if (!subPath)
        return required || anyPattern(patterns, [&](const std::string &pattern) { return path + "/" == pattern; }) ||
               path.ends_with(".json") || path.ends_with(".txt");
    if (!path.starts_with(*subPath + "/"))
        return false;
    // Inside a bundle the extensions below must not count, or the .json and .bin files of bundles
    // nobody required would be kept.
    if (isBundlePath(path))
        return required;
    return required || path.ends_with(".json") || path.ends_with(".model") || path.ends_with(".bin");
}

// Lists the repository root without entering any folder, keeping the files the predicate takes.
std::vector<RemoteFile> listRootFiles(const std::string &repoRemotePath, const std::string &revision,
                                      const HFTreeLister::PageFetch &fetch,
                                      const std::function<bool(const std::string &)> &takes) {
    return HFTreeLister::listTree(
        repoRemotePath, revision, "",
        [&](const std::string &path, bool isDirectory) { return !isDirectory && takes(path); }, fetch);
}

// The returned rule refers to the caller's legacy contents without copying them, so it must not
// outlive them.
HFTreeLister::Include legacyRule(const ModelCache::LegacyContents &legacy, const std::optional<std::string> &subPath) {
    return [&legacy, subPath](const std::string &path, bool isDirectory) {
        const std::string relative = ModelCache::relativePath(path, subPath);
        const bool inBundle = std::any_of(legacy.bundles.begin(), legacy.bundles.end(), [&](const std::string &b) {
            // An empty bundle entry takes every path. The last test accepts the folders on the way
            // to a nested bundle, so that the listing can reach it.
            return b.empty() || b == relative || relative.starts_with(b + "/") ||
                   (isDirectory && b.starts_with(relative + "/"));
        });
        if (inBundle || legacy.files.count(relative))
            return true;
        // A legacy file "cfg/a.json" needs its folder "cfg" accepted as well.
        return isDirectory && std::any_of(legacy.files.begin(), legacy.files.end(),
                                          [&](const std::string &file) { return file.starts_with(relative + "/"); });
    };
}

} // namespace

// With subPath "v2", the name "A.mlmodelc" becomes "v2/A.mlmodelc/". The closing slash keeps a
// sibling such as "v2/A.mlmodelc2" from matching.
std::vector<std::string> ModelHub::inclusionPatterns(const std::set<std::string> &requiredNames,
                                                     const std::optional<std::string> &subPath) {
    std::vector<std::string> patterns;
    for (const auto &name : requiredNames)
        patterns.push_back((subPath ? *subPath + "/" : std::string()) + name + "/");
    return patterns;
}

HFTreeLister::Include ModelHub::repoIncludeRule(const std::optional<std::string> &subPath,
                                                const std::vector<std::string> &patterns) {
    // Both arguments are captured by copy, so the rule stays valid after the caller's own are
    // gone.
    return [subPath, patterns](const std::string &path, bool isDirectory) {
        return isDirectory ? includesDirectory(path, subPath, patterns) : includesFile(path, subPath, patterns);
    };
}

// Looks in the repository root for required plain files that the listing holds under no folder. If
// "config.json" and "vocab.json" are required and "v2/config.json" is listed, only "vocab.json" is
// sought. Bundles are left out because they are folders and the root listing keeps files only.
std::vector<RemoteFile> ModelHub::repoRootFiles(const std::vector<RemoteFile> &listing,
                                                const std::set<std::string> &requiredNames,
                                                const std::string &repoRemotePath, const std::string &revision,
                                                const HFTreeLister::PageFetch &fetch) {
    std::set<std::string> listedNames;
    for (const auto &file : listing)
        listedNames.insert(lastComponent(file.path));
    std::set<std::string> rootNames;
    for (const auto &name : requiredNames)
        if (!isModelFolderName(name) && !listedNames.count(lastComponent(name)))
            rootNames.insert(name);
    // Nothing to seek means the hub is not asked again.
    if (rootNames.empty())
        return {};
    return listRootFiles(repoRemotePath, revision, fetch,
                         [&](const std::string &path) { return rootNames.count(lastComponent(path)) > 0; });
}

std::vector<RemoteFile>
ModelHub::filesForLegacyAdoption(const std::vector<RemoteFile> &files, const std::filesystem::path &folder, Repo repo,
                                 const std::string &revision, const std::optional<std::string> &subPath,
                                 bool includeRepoRootFiles, const HFTreeLister::PageFetch &fetch) {
    const auto legacy = ModelCache::legacyCacheContents(folder, revision);
    if (!legacy)
        return files;
    auto extra =
        HFTreeLister::listTree(repo.remotePath(), revision, subPath.value_or(""), legacyRule(*legacy, subPath), fetch);

    // Held relative to the subfolder, the form in which the legacy names are compared.
    std::set<std::string> covered;
    const auto cover = [&](const std::vector<RemoteFile> &list) {
        for (const auto &file : list)
            covered.insert(ModelCache::relativePath(file.path, subPath));
    };
    cover(files);
    cover(extra);
    std::set<std::string> rootCandidates;
    // A name with a slash cannot be a root file, and a covered one already has its remote
    // counterpart.
    for (const auto &name : legacy->files)
        if (name.find('/') == std::string::npos && !covered.count(name))
            rootCandidates.insert(name);
    // Without a subfolder the listing above already began at the root, so a second one is not
    // needed.
    if (includeRepoRootFiles && subPath && !rootCandidates.empty()) {
        auto rootFiles = listRootFiles(repo.remotePath(), revision, fetch,
                                       [&](const std::string &path) { return rootCandidates.count(path) > 0; });
        extra.insert(extra.end(), rootFiles.begin(), rootFiles.end());
    }

    std::vector<RemoteFile> adoption = files;
    std::set<std::string> seen;
    for (const auto &file : files)
        seen.insert(file.path);
    // The given files keep their place at the front. Inserting the full repository path both tests
    // and records it, so a file found by several listings is added once.
    for (auto &file : extra)
        if (seen.insert(file.path).second)
            adoption.push_back(std::move(file));
    return adoption;
}

// Keeps the order of the adoption list. A requested path that the list lacks gives no entry and no
// error.
std::vector<RemoteFile> ModelHub::downloadList(const std::vector<RemoteFile> &adoptionList,
                                               const std::set<std::string> &requestedPaths) {
    std::vector<RemoteFile> list;
    std::copy_if(adoptionList.begin(), adoptionList.end(), std::back_inserter(list),
                 [&](const RemoteFile &file) { return requestedPaths.count(file.path) > 0; });
    return list;
}

void ModelHub::requireContainedPaths(const std::vector<RemoteFile> &files, const std::optional<std::string> &subPath) {
    // The path is checked as listed and again relative to the subfolder, since the two can differ.
    // One failing entry rejects the whole list.
    for (const auto &file : files)
        if (!ModelNames::isContainedRelativePath(file.path) ||
            !ModelNames::isContainedRelativePath(ModelCache::relativePath(file.path, subPath)))
            throw DownloadError::invalidResponse();
}

} // namespace sonvale
