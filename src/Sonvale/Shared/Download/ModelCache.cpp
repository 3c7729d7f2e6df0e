/*
 * Keeps a model's folder on disk in step with the revision wanted: it records the revision in a
 * marker file, finds what is missing or incomplete, and clears what does not fit. A folder without
 * a marker counts as the main revision. For another revision such a folder has to go through
 * adoptLegacyCache before prepareForDownload: the first keeps the files whose content matches the
 * listing and then marks the folder, while the second deletes a folder that does not fit. File
 * names are relative to the folder and use '/' throughout.
 */
#include "Sonvale/Shared/Download/ModelCache.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "platform/core/RegularFile.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unistd.h>

namespace sonvale {

namespace fs = std::filesystem;

namespace {

constexpr const char *kPosixErrorDomain = "NSPOSIXErrorDomain";
constexpr int kFileReadNoSuchFileError = 260;
constexpr const char *kPartialSuffix = ".partial";
// Ends in ".etag", so a test for the partial suffix alone does not find it; isDownloadTemporary
// asks for both.
constexpr const char *kValidatorSuffix = ".partial.etag";
constexpr const char *kBundleExtension = ".mlmodelc";

const AppLogger &cacheLogger() {
    static const AppLogger logger("DownloadUtils");
    return logger;
}

// Keeps empty pieces: "a/b" gives "a" and "b", "a/" gives "a" and "", and the empty name gives one
// empty piece. Taking the smaller of npos and the length lets the last piece end the loop.
std::vector<std::string> components(const std::string &name) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= name.size()) {
        const auto end = std::min(name.find('/', start), name.size());
        pieces.push_back(name.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

[[noreturn]] void throwFileError(const std::string &what, const fs::path &path, std::error_code error) {
    throw fs::filesystem_error(what, path, error);
}

// A missing item, or one whose parent turns out to be a plain file, comes back as a not-found
// status. Other failures throw, so an unreadable item is not mistaken for an absent one.
fs::file_status statusWithoutFollowing(const fs::path &path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
        throwFileError("Cannot read attributes", path, error);
    return status;
}

// Looks at a link itself, so a dangling link counts as existing.
bool itemExists(const fs::path &path) {
    return fs::exists(statusWithoutFollowing(path));
}

// Whether no folder between `folder` and folder/name is a symbolic link: a link inside a cache folder
// must never lead a hash or a delete to what it points at.
bool noLinkOnTheWay(const fs::path &folder, const std::string &name) {
    // For "a/b/c" this tests folder/a and folder/a/b. The last piece is left to the caller:
    // hasMatchingContent demands a regular file there, and remove_all deletes a link without
    // following it.
    fs::path current = folder;
    const auto pieces = components(name);
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        current /= pieces[i];
        if (fs::is_symlink(statusWithoutFollowing(current)))
            return false;
    }
    return true;
}

// A missing item is fine; any other failure is thrown.
void removeItem(const fs::path &path) {
    std::error_code error;
    fs::remove_all(path, error);
    if (error && error != std::errc::no_such_file_or_directory)
        throwFileError("Cannot remove", path, error);
}

// No value means there is no marker, which fitsRevision takes for the main revision. A marker that
// exists but fails to read throws instead, so prepareForDownload does not clear a folder over a
// read failure.
std::optional<std::string> readMarker(const fs::path &folder) {
    const fs::path marker = folder / ModelCache::kRevisionMarker;
    if (!itemExists(marker))
        return std::nullopt;
    try {
        return ::platform::readRegularFile(marker, ModelCache::kMaxMarkerBytes);
    } catch (const ::platform::FileReadError &error) {
        throwFileError("Cannot read revision marker", marker,
                       std::error_code(error.errorNumber(), std::generic_category()));
    }
}

// Checks the structure: the lead byte's high bits give the length, and each byte after it must
// have the form 10xxxxxx. C3 A9 passes; a C3 that ends the text fails because its second byte
// would lie past the end.
bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int length = lead < 0x80           ? 1
                           : (lead >> 5) == 0x6  ? 2
                           : (lead >> 4) == 0xE  ? 3
                           : (lead >> 3) == 0x1E ? 4
                                                 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (int k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2)
                return false;
        i += length;
    }
    return true;
}

// Needed for comparing markers, since writeMarker puts a newline after the revision. Text of
// blanks alone becomes empty.
std::string trimmed(const std::string &text) {
    constexpr const char *kBlank = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(kBlank);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// Written under a temporary name and renamed, so a reader never sees half a marker.
void writeMarker(const fs::path &folder, const std::string &revision) {
    const fs::path marker = folder / ModelCache::kRevisionMarker;
    // Lies in the same folder so that the rename stays on one file system; the process id keeps
    // two processes off each other's temporary.
    const fs::path temporary = folder / (std::string(ModelCache::kRevisionMarker) + ".tmp-" + std::to_string(getpid()));
    {
        // The flush brings a buffered write failure to light before the test, and the end of the
        // block closes the stream before the rename.
        std::ofstream output(temporary, std::ios::binary | std::ios::trunc);
        output << revision << '\n';
        output.flush();
        if (!output)
            throwFileError("Cannot write revision marker", temporary, std::error_code(errno, std::generic_category()));
    }
    std::error_code error;
    fs::rename(temporary, marker, error);
    if (error) {
        removeItem(temporary);
        throwFileError("Cannot write revision marker", marker, error);
    }
}

void createFolder(const fs::path &folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throwFileError("Cannot create folder", folder, error);
}

// The main revision gets no marker because an unmarked folder already fits it. Any other is marked
// while the folder is still empty, so files from an interrupted download stay tied to their
// revision.
void resetFolder(const fs::path &folder, const std::string &revision) {
    removeItem(folder);
    createFolder(folder);
    if (revision != ModelCache::kMainRevision)
        writeMarker(folder, revision);
}

// The listed file's bundle: the empty name when the folder itself is one, else the path up to and
// including its first ".mlmodelc" component.
std::optional<std::string> bundleOf(const std::string &name, const std::set<std::string> &legacyBundles) {
    if (legacyBundles.count(""))
        return std::string();
    // "x/A.mlmodelc/B.mlmodelc/w.bin" gives "x/A.mlmodelc": the outermost bundle stands for all it
    // holds.
    std::string prefix;
    for (const auto &piece : components(name)) {
        prefix += (prefix.empty() ? "" : "/") + piece;
        if (piece.ends_with(kBundleExtension))
            return prefix;
    }
    return std::nullopt;
}

bool isMissingError(const std::error_code &error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// Whether the local item has the listed content. A vanished file does not match; other failures throw.
bool hasMatchingContent(const RemoteFile &remote, const fs::path &folder, const std::string &name) {
    // Without an id the content cannot be compared, so the file counts as different and
    // adoptLegacyCache removes it or its bundle.
    if (!remote.contentID)
        return false;
    const fs::path local = folder / name;
    if (!noLinkOnTheWay(folder, name) || !fs::is_regular_file(statusWithoutFollowing(local)))
        return false;
    std::error_code error;
    const auto size = fs::file_size(local, error);
    if (error)
        return false;
    // Settles a wrong length without reading the content. A negative listed size means unknown and
    // skips the test; a listed 0 is compared.
    if (remote.size >= 0 && static_cast<std::uintmax_t>(remote.size) != size)
        return false;
    try {
        return remote.contentID->matches(local);
    } catch (const std::system_error &failure) {
        if (isMissingError(failure.code()))
            return false;
        throw;
    }
}

// Returns the loose files and adds the bundles to the caller's set, so what lies inside a bundle
// is in neither. Half-finished downloads are left out; adoptLegacyCache derives their names from
// those of the files.
std::set<std::string> walkLegacyFiles(const fs::path &folder, std::set<std::string> &bundles) {
    std::set<std::string> files;
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const fs::path item = walk->path();
        const std::string name = item.lexically_relative(folder).generic_string();
        // The name alone decides, so a plain file or a link with this extension is recorded as a
        // bundle too.
        if (name.ends_with(kBundleExtension)) {
            bundles.insert(name);
            walk.disable_recursion_pending();
            continue;
        }
        if (ModelCache::isDownloadTemporary(name))
            continue;
        const auto status = statusWithoutFollowing(item);
        // Links are gathered as files, so an unlisted one can be deleted; with these options the
        // iterator does not descend through a link to a folder.
        if (fs::is_regular_file(status) || fs::is_symlink(status))
            files.insert(name);
    }
    // A walk that fails part way reports no loose files, but the bundles found until then stay in
    // the set.
    if (error)
        return {};
    return files;
}

// The added slash keeps "A.mlmodelc2/x" out of "A.mlmodelc". The empty bundle is the folder itself
// and holds every name.
bool liesIn(const std::string &name, const std::string &bundle) {
    return bundle.empty() || name == bundle || name.starts_with(bundle + "/");
}

void appendLeftovers(std::vector<std::string> &list, const std::string &name) {
    list.push_back(name + kPartialSuffix);
    list.push_back(name + kValidatorSuffix);
}

} // namespace

ModelCacheError::ModelCacheError(ModelCacheErrorCode code, std::string description, fs::path filePath)
    : platform::Error(platform::kCocoaErrorDomain, static_cast<int>(code), std::move(description)),
      filePath_(std::move(filePath)) {}

// With the sub-path "v2", "v2/a.bin" becomes "a.bin", while "v20/a.bin" stays whole because the
// prefix includes the slash.
std::string ModelCache::relativePath(const std::string &path, const std::optional<std::string> &subPath) {
    if (!subPath)
        return path;
    const std::string prefix = *subPath + "/";
    return path.starts_with(prefix) ? path.substr(prefix.size()) : path;
}

bool ModelCache::isDownloadTemporary(const std::string &name) {
    return name.ends_with(kPartialSuffix) || name.ends_with(kValidatorSuffix);
}

// A marker binds even when the main revision is wanted: a folder marked "v2" does not fit it. One
// that is not valid UTF-8 fits no revision.
bool ModelCache::fitsRevision(const fs::path &folder, const std::string &revision) {
    const auto marker = readMarker(folder);
    return marker ? isValidUTF8(*marker) && trimmed(*marker) == revision : revision == kMainRevision;
}

// A fitting folder keeps its contents, partial downloads included; any other is deleted whole and
// started anew.
void ModelCache::prepareForDownload(const fs::path &folder, const std::string &revision) {
    if (fitsRevision(folder, revision))
        createFolder(folder);
    else
        resetFolder(folder, revision);
}

std::optional<ModelCache::LegacyContents> ModelCache::legacyCacheContents(const fs::path &folder,
                                                                          const std::string &revision) {
    // Nothing is adopted for the main revision, which an unmarked folder already fits, for a
    // folder that is absent or is itself a link, or where a marker already speaks for the
    // contents.
    if (revision == kMainRevision || !fs::is_directory(statusWithoutFollowing(folder)) ||
        itemExists(folder / kRevisionMarker))
        return std::nullopt;
    std::error_code error;
    // Resolving yields the folder's real last component, so that "x/A.mlmodelc/." is also
    // recognised as a bundle.
    const fs::path resolved = fs::canonical(folder, error);
    if (error)
        throwFileError("Cannot resolve folder", folder, error);
    LegacyContents contents;
    if (std::string_view(resolved.filename().string()).ends_with(kBundleExtension))
        contents.bundles.insert("");
    contents.files = walkLegacyFiles(resolved, contents.bundles);
    return contents;
}

// Collects every deletion before it touches the disk, so a failure while comparing contents leaves
// the folder as it was. The marker comes last: if a deletion throws, the folder stays unmarked and
// a later call can adopt it again.
void ModelCache::adoptLegacyCache(const fs::path &folder, const std::string &revision,
                                  const std::vector<RemoteFile> &files, const std::optional<std::string> &subPath) {
    const auto legacy = legacyCacheContents(folder, revision);
    if (!legacy)
        return;
    // A bundle is kept or dropped as one: a single listed file in it that is missing or different
    // makes it stale. A loose file is judged alone.
    std::set<std::string> listedNames, listedBundles, staleBundles, doomedFiles;
    std::vector<std::pair<std::string, std::optional<std::string>>> adopted;
    for (const auto &remote : files) {
        const std::string name = relativePath(remote.path, subPath);
        const auto bundle = bundleOf(name, legacy->bundles);
        listedNames.insert(name);
        if (bundle)
            listedBundles.insert(*bundle);
        if (hasMatchingContent(remote, folder, name))
            adopted.emplace_back(name, bundle);
        else if (bundle)
            staleBundles.insert(*bundle);
        else
            doomedFiles.insert(name);
    }
    // A bundle without a listed file was not judged in the loop above, so it is marked stale here.
    for (const auto &bundle : legacy->bundles)
        if (!listedBundles.count(bundle))
            staleBundles.insert(bundle);
    // When the folder is itself a bundle, its unlisted loose files are not doomed one by one.
    if (!legacy->bundles.count(""))
        for (const auto &name : legacy->files)
            if (!listedNames.count(name))
                doomedFiles.insert(name);

    // Relative names; the empty name stands for the folder itself.
    std::vector<std::string> deletions(staleBundles.begin(), staleBundles.end());
    deletions.insert(deletions.end(), doomedFiles.begin(), doomedFiles.end());
    for (const auto &name : doomedFiles)
        appendLeftovers(deletions, name);
    // An adopted file is complete, so partial downloads beside it go as well. Within a stale
    // bundle they vanish with the bundle.
    for (const auto &[name, bundle] : adopted) {
        const bool inStaleBundle = bundle && std::any_of(staleBundles.begin(), staleBundles.end(),
                                                         [&](const auto &stale) { return liesIn(name, stale); });
        if (!inStaleBundle)
            appendLeftovers(deletions, name);
    }
    // An item behind a link is not this folder's: the link itself goes as an unlisted file.
    for (const auto &name : deletions)
        if (name.empty() || noLinkOnTheWay(folder, name))
            removeItem(name.empty() ? folder : folder / name);
    // The empty name may have removed the folder itself, and the marker needs it to exist.
    createFolder(folder);
    writeMarker(folder, revision);
}

// Tests presence alone; incompleteFiles is the one that looks inside bundles.
std::vector<std::string> ModelCache::missingModels(const fs::path &folder, const std::set<std::string> &models) {
    std::vector<std::string> missing;
    for (const auto &name : models)
        if (!itemExists(folder / name))
            missing.push_back(name);
    return sorted(std::move(missing));
}

namespace {

// A bundle that cannot be walked counts as complete: the loader will tell.
bool holdsPartialDownload(const fs::path &bundle) {
    std::error_code error;
    fs::recursive_directory_iterator walk(bundle, fs::directory_options::none, error);
    // "w.bin.partial" has the extension ".partial", but "w.bin.partial.etag" has ".etag", so a
    // validator left on its own does not make the bundle incomplete.
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error))
        if (walk->path().extension() == kPartialSuffix)
            return true;
    return false;
}

// Only a failed layout check is turned into false; an exception of another type goes on to the
// caller.
bool isCompleteBundle(const fs::path &bundle, const std::string &name) {
    try {
        ModelCache::validateCompiledModelLayout(bundle, name);
    } catch (const ModelCacheError &) {
        return false;
    }
    return !holdsPartialDownload(bundle);
}

} // namespace

std::vector<std::string> ModelCache::incompleteFiles(const fs::path &folder,
                                                     const std::set<std::string> &requiredFiles) {
    std::vector<std::string> incomplete;
    for (const auto &name : requiredFiles) {
        const bool complete =
            name.ends_with(kBundleExtension) ? isCompleteBundle(folder / name, name) : itemExists(folder / name);
        if (!complete)
            incomplete.push_back(name);
    }
    return sorted(std::move(incomplete));
}

std::vector<std::string> ModelCache::undersizedFiles(const std::vector<RemoteFile> &remote, const fs::path &folder,
                                                     const std::optional<std::string> &subPath) {
    std::vector<std::string> undersized;
    for (const auto &file : remote) {
        // No local file can fall short of a listed 0, and a negative size is unknown.
        if (file.size <= 0)
            continue;
        const std::string name = relativePath(file.path, subPath);
        std::error_code error;
        const auto measured = fs::file_size(folder / name, error);
        // A file whose size cannot be read counts as 0 bytes, so an absent one listed with 500 is
        // reported as "w.bin (0/500 bytes)". A local file larger than listed is not reported.
        const std::int64_t local = error ? 0 : static_cast<std::int64_t>(measured);
        if (local < file.size)
            undersized.push_back(name + " (" + std::to_string(local) + "/" + std::to_string(file.size) + " bytes)");
    }
    return sorted(std::move(undersized));
}

// Existence is tested first to keep the codes apart: fileNotFound for an absent bundle,
// corruptFile for one that is there in the wrong shape. Links are followed, so a bundle reached
// through one can pass.
void ModelCache::validateCompiledModelLayout(const fs::path &bundle, const std::string &name) {
    std::error_code error;
    const auto status = fs::status(bundle, error);
    if (!fs::exists(status))
        throw ModelCacheError(ModelCacheErrorCode::fileNotFound, "Model file not found: " + name, bundle);
    if (!fs::is_directory(status))
        throw ModelCacheError(ModelCacheErrorCode::corruptFile, "Model path is not a directory: " + name, bundle);
    const fs::path data = bundle / "coremldata.bin";
    if (!fs::exists(fs::status(data, error))) {
        cacheLogger().error("Missing coremldata.bin in " + name);
        throw ModelCacheError(ModelCacheErrorCode::corruptFile, "Missing coremldata.bin in model: " + name, data);
    }
}

namespace {

// Compares the text of the paths without resolving links. Against the root "/m", "/m/a" gives "a"
// and "/m" gives ".", which both pass, while "/x" gives "../x" and fails.
bool isAtOrBelow(const fs::path &path, const fs::path &root) {
    const auto relative = path.lexically_normal().lexically_relative(root.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

} // namespace

// Walks from the file system's root towards the target in search of an item that is not a folder.
// Inside the model store such an item is deleted and replaced by a folder; outside it the call
// throws and leaves the item alone.
void ModelCache::createDirectoryRobustly(const fs::path &target, const fs::path &modelsRoot) {
    std::error_code error;
    if (fs::is_directory(target, error))
        return;
    const fs::path absoluteTarget = fs::absolute(target);
    const fs::path absoluteRoot = fs::absolute(modelsRoot);
    fs::path partial = absoluteTarget.root_path();
    for (const auto &piece : absoluteTarget.relative_path()) {
        partial /= piece;
        const auto status = fs::status(partial, error);
        if (!fs::exists(status)) {
            // Nothing exists from here down, so nothing can block and the rest is made in one go.
            createFolder(absoluteTarget);
            return;
        }
        if (fs::is_directory(status))
            continue;
        if (!isAtOrBelow(partial, absoluteRoot))
            throwFileError("Cannot create folder: an item outside the model store blocks", partial,
                           std::make_error_code(std::errc::not_a_directory));
        cacheLogger().warning("Removing file blocking directory creation: " + partial.string());
        removeItem(partial);
        // A false result without an error means the folder has appeared in the meantime, which is
        // no failure.
        if (!fs::create_directory(partial, error) && error)
            throwFileError("Cannot create folder", partial, error);
    }
}

// A failed deletion is logged and not thrown, so after the call the folder may still be there,
// whole or in part.
void ModelCache::purgeCorruptedCache(const fs::path &folder) {
    try {
        if (!itemExists(folder))
            return;
        removeItem(folder);
        cacheLogger().info("Successfully deleted corrupted cache at " + folder.string());
    } catch (const std::exception &failure) {
        cacheLogger().warning(std::string("Failed to delete cache: ") + failure.what());
        cacheLogger().info("Will attempt to overwrite during re-download");
    }
}

// An exception_ptr has to be rethrown to learn its type. A platform::Error that is not a missing
// file itself is judged by its underlying error, link by link, until a null pointer ends the chain
// with false.
bool ModelCache::isMissingFile(const std::exception_ptr &error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const platform::Error &failure) {
        const bool cocoaMissing =
            failure.domain() == platform::kCocoaErrorDomain &&
            (failure.code() == platform::kFileNoSuchFileError || failure.code() == kFileReadNoSuchFileError);
        const bool posixMissing = failure.domain() == kPosixErrorDomain && failure.code() == ENOENT;
        return cocoaMissing || posixMissing || isMissingFile(failure.underlying());
    } catch (const std::system_error &failure) {
        // Takes filesystem_error too, which derives from system_error. Unlike isMissingError, it
        // does not count a parent that is a plain file.
        return failure.code() == std::errc::no_such_file_or_directory;
    } catch (...) {
        return false;
    }
}

} // namespace sonvale
