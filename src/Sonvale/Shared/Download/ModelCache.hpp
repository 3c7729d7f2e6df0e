#pragma once

#include "Sonvale/Shared/Download/RemoteFile.hpp"
#include "platform/core/Error.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sonvale {

enum class ModelCacheErrorCode {
    fileNotFound = platform::kFileNoSuchFileError,
    corruptFile = platform::kFileReadCorruptFileError,
};

// A compiled model bundle that is missing or does not look like one. Cocoa-domain, as loaders expect of
// file failures, with the path of the offending item.
class ModelCacheError : public platform::Error {
public:
    ModelCacheError(ModelCacheErrorCode code, std::string description, std::filesystem::path filePath);

    ModelCacheErrorCode errorCode() const noexcept { return static_cast<ModelCacheErrorCode>(code()); }
    const std::filesystem::path &filePath() const noexcept { return filePath_; }

private:
    std::filesystem::path filePath_;
};

// The rules of the local model store. A repository folder belongs to one hub revision, recorded in a
// marker file when the revision is pinned; a folder left unmarked by an older version is adopted file
// by file when its contents match the hub's listing; required entries are reported missing or
// incomplete; a copy that fails to load is purged. Names are paths relative to a repository folder.
// File-system failures are thrown as std::filesystem::filesystem_error.
class ModelCache {
public:
    ModelCache() = delete;

    static constexpr const char *kRevisionMarker = ".sonvale-revision";
    // A marker holds one revision name; a larger one is refused unread.
    static constexpr std::uintmax_t kMaxMarkerBytes = 4096;
    // The revision that follows the hub's default branch; its folders carry no marker.
    static constexpr const char *kMainRevision = "main";

    // What an unmarked folder of a pinned revision holds: the compiled model bundles (the empty name
    // when the folder itself is one) and the other files outside bundles, partial leftovers excluded.
    struct LegacyContents {
        std::set<std::string> bundles;
        std::set<std::string> files;
    };

    // Whether `name` is where a download keeps a file it has not finished (its bytes so far, or their resume
    // validator): no part of any release.
    static bool isDownloadTemporary(const std::string &name);

    // Whether the folder holds the revision: its marker names it, or it has none and the revision is
    // "main". A folder that is not there fits too when the revision is "main".
    static bool fitsRevision(const std::filesystem::path &folder, const std::string &revision);
    // Makes the folder fit the revision: a folder whose marker is missing (pinned revision) or names
    // another revision is wiped and recreated; a pinned folder gets its marker.
    static void prepareForDownload(const std::filesystem::path &folder, const std::string &revision);

    // Nothing for "main", a marked folder, or no folder at all. Symbolic links inside the folder are
    // never followed: a link is reported as a file, so that it is removed as a link.
    static std::optional<LegacyContents> legacyCacheContents(const std::filesystem::path &folder,
                                                             const std::string &revision);

    // Keeps the unmarked folder's entries that match `files` (by the listing's content identities),
    // deletes the rest with their partial leftovers, then writes the marker. Listed paths start with
    // `subPath` + "/" when the repository has a sub-path.
    static void adoptLegacyCache(const std::filesystem::path &folder, const std::string &revision,
                                 const std::vector<RemoteFile> &files, const std::optional<std::string> &subPath);

    // The names with nothing at folder/name, sorted.
    static std::vector<std::string> missingModels(const std::filesystem::path &folder,
                                                  const std::set<std::string> &models);
    // Missing names and compiled bundles that are malformed or hold a partial download, sorted.
    static std::vector<std::string> incompleteFiles(const std::filesystem::path &folder,
                                                    const std::set<std::string> &requiredFiles);
    // "<name> (<local>/<listed> bytes)" for each listed file whose local copy is smaller, sorted.
    static std::vector<std::string> undersizedFiles(const std::vector<RemoteFile> &remote,
                                                    const std::filesystem::path &folder,
                                                    const std::optional<std::string> &subPath);

    // Throws ModelCacheError unless `bundle` is a directory holding "coremldata.bin".
    static void validateCompiledModelLayout(const std::filesystem::path &bundle, const std::string &name);

    // Creates `target` even where a plain file stands in its way, but removes such a blocker only at or
    // below `modelsRoot`: above it the item belongs to someone else, and creation fails instead.
    static void createDirectoryRobustly(const std::filesystem::path &target, const std::filesystem::path &modelsRoot);

    // Deletes the folder; never fails, logs what went wrong.
    static void purgeCorruptedCache(const std::filesystem::path &folder);

    // Whether the failure means that the item does not exist (also when wrapped as the underlying error).
    static bool isMissingFile(const std::exception_ptr &error);

    // `path` without its leading `subPath` + "/" when it starts so, else unchanged.
    static std::string relativePath(const std::string &path, const std::optional<std::string> &subPath);
};

} // namespace sonvale
