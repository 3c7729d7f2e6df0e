// Preparation of a v3 root: the manifest, the v3 files, the base index and base files, the English
// vocabulary and the default voice.
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"

#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/HFClient.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "Sonvale/Shared/Download/ModelStoreLock.hpp"
#include "Sonvale/Shared/Download/RetryPolicy.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneFileWriting.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "platform/core/Error.hpp"
#include "platform/core/MappedFile.hpp"
#include "platform/core/WholeFile.hpp"
#include "platform/crypto/Digest.hpp"
#include "platform/net/URL.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace sonvale::KokoroAneV3Assets {

namespace fs = std::filesystem;
using platform::crypto::Digest;

namespace {

constexpr const char *kIndexFile = "base-index-v3.json";
constexpr std::size_t kMaxListingPages = 10'000;
// The manifest, the English vocabulary and the saved base index: listings and tables of kilobytes.
constexpr std::uintmax_t kMaxMetadataBytes = 16u << 20;
std::atomic<std::size_t> listingPageLimit{kMaxListingPages};

const std::string &repositoryPath() {
    return Repo(Repo::kokoroAne).remotePath();
}

std::string sha256(std::string_view bytes) {
    return Digest::hex(Digest::Algorithm::sha256, bytes);
}

std::string readOrEmpty(const fs::path &file) {
    try {
        return ::platform::readWholeFile(file, kMaxMetadataBytes);
    } catch (const std::exception &) {
        return {};
    }
}

// Whether the file at `path` has the expected size, reads and passes `check`; the bytes are mapped rather
// than copied, and every page is mapped up front in one call, since the check reads them all. A file of
// another size fails unread: a huge one never has its pages loaded.
bool localFilePasses(const fs::path &path, std::optional<std::int64_t> expectedBytes,
                     const std::function<bool(std::string_view)> &check) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error || !expectedBytes || size != static_cast<std::uintmax_t>(*expectedBytes))
        return false;
    try {
        const platform::MappedFile mapped(path, &platform::MappedFile::readRegularFileOfAnySize, true, size);
        return check(mapped.bytes());
    } catch (const std::exception &) {
        return false;
    }
}

void install(const ModelStoreLock &lock, const fs::path &file, const std::string &bytes) {
    lock.requireLocked();
    fs::create_directories(file.parent_path());
    kokoro_ane::writeFileAtomically(lock, file, bytes);
}

// The failure being handled, where `local` is there but failed its check: the load fails naming it (it
// stays as it was), with a warning saying why it cannot be replaced. Otherwise, and for a cancellation,
// the failure itself.
[[noreturn]] void failReplacing(const fs::path &local, bool failedItsCheck) {
    const auto failure = std::current_exception();
    if (!failedItsCheck || RetryPolicy::isCancellation(failure))
        std::rethrow_exception(failure);
    KokoroAneResourceDownloader::logger().warning("Cannot replace " + local.string() + ": " +
                                                  platform::describe(failure));
    throw DownloadError::loadFailed(
        local.string(), std::make_exception_ptr(std::runtime_error("it does not match its published size and checksum")));
}

// Installs at `local` the bytes of `remotePath` that `fetchBytes` brings, once `isPublished` accepts them
// (else the hub's copy is refused: "Checksum mismatch"). A file in its place failed its check: where it
// cannot be replaced (the hub out of reach, offline or refusing, a store that cannot be written), the
// load fails naming it.
void installInPlaceOf(const ModelStoreLock &lock, const fs::path &local, const std::string &remotePath,
                      const std::function<std::string()> &fetchBytes,
                      const std::function<bool(std::string_view)> &isPublished) {
    std::error_code ignored;
    const bool failedItsCheck = fs::exists(fs::symlink_status(local, ignored));
    std::string bytes;
    try {
        if (failedItsCheck)
            lock.requireLocked(ModelStoreLock::Purpose::load);
        bytes = fetchBytes();
    } catch (...) {
        failReplacing(local, failedItsCheck);
    }
    if (!isPublished(bytes))
        throw KokoroAneError::downloadFailed("Checksum mismatch: " + remotePath);
    try {
        install(lock, local, bytes);
    } catch (...) {
        failReplacing(local, failedItsCheck);
    }
}

void checkDependencies(const Manifest &manifest, KokoroAneVariant variant, const Pins &pinned) {
    const std::set<std::string> models(manifest.base.models.begin(), manifest.base.models.end());
    if (manifest.language != languageCode(variant) || manifest.base.repoId != repositoryPath() ||
        manifest.base.revision != pinned.baseRevision || manifest.base.directory != baseDirectory(variant) ||
        models != originalBaseModels())
        throw KokoroAneError::downloadFailed("Unexpected v3 checkpoint dependencies");
}

// Every page of the hub's recursive listing of the base directory at the pinned base revision.
std::vector<TreeFile> listBaseDirectory(const Manifest &manifest, const std::string &baseRevision,
                                        const platform::CancellationToken &cancellation) {
    // Like every v3 address, the listing ignores the registry's repository overrides: its pages must stay
    // within the pinned repository's own listing addresses.
    const std::string listingPrefix = ModelRegistry::baseURL() + "/api/models/" + repositoryPath() + "/";
    std::optional<std::string> page =
        listingPrefix + "tree/" + baseRevision + "/" + manifest.base.directory + "?recursive=true&limit=1000";
    if (!platform::net::URL::parse(*page))
        throw ModelRegistry::Error(*page);
    std::set<std::string> requested;
    std::vector<TreeFile> entries;
    while (page) {
        if (requested.size() >= maxListingPages())
            throw KokoroAneError::downloadFailed("Unable to list pinned base packages");
        if (!requested.insert(*page).second)
            throw KokoroAneError::downloadFailed("Repeated asset listing page");
        const auto result = ModelHub::fetchWithAuth(*page, cancellation);
        if (result.response.statusCode != 200)
            throw KokoroAneError::downloadFailed("Unable to list pinned base packages");
        for (TreeFile &entry : decodeTreeFiles(result.body))
            entries.push_back(std::move(entry));
        page = HFClient::nextPageURL(result.response);
        if (page && page->compare(0, listingPrefix.size(), listingPrefix) != 0)
            throw KokoroAneError::downloadFailed("Invalid pagination URL");
    }
    return entries;
}

const std::vector<std::string> &requiredFiles(std::string_view folderPrefix) {
    static const std::vector<std::string> compiled{"coremldata.bin", "model.mil", "weights/weight.bin"};
    static const std::vector<std::string> package{"Manifest.json", "Data/com.apple.CoreML/model.mlmodel",
                                                  "Data/com.apple.CoreML/weights/weight.bin"};
    return folderPrefix.ends_with(".mlmodelc/") ? compiled : package;
}

} // namespace

std::size_t maxListingPages() {
    return listingPageLimit.load();
}

void setMaxListingPages(std::optional<std::size_t> limit) {
    listingPageLimit.store(limit.value_or(kMaxListingPages));
}

std::vector<TreeFile> baseIndex(const Manifest &manifest, const fs::path &root,
                                const platform::CancellationToken &cancellation) {
    std::vector<TreeFile> entries;
    try {
        entries = decodeTreeFiles(::platform::readWholeFile(root / kIndexFile, kMaxMetadataBytes));
    } catch (const std::exception &) {
        entries = listBaseDirectory(manifest, pins().baseRevision, cancellation);
    }

    std::vector<std::string> prefixes;
    for (const std::string &model : manifest.base.models)
        prefixes.push_back(folderPrefix(model, manifest.base.directory));
    std::vector<TreeFile> kept;
    for (TreeFile &entry : entries) {
        const bool inModel = std::any_of(prefixes.begin(), prefixes.end(),
                                         [&](const std::string &prefix) { return entry.path.starts_with(prefix); });
        if (entry.type == "file" && inModel)
            kept.push_back(std::move(entry));
    }
    for (const TreeFile &entry : kept)
        validatePath(entry.path);
    for (const std::string &prefix : prefixes)
        for (const std::string &required : requiredFiles(prefix)) {
            const bool present = std::any_of(kept.begin(), kept.end(),
                                             [&](const TreeFile &entry) { return entry.path == prefix + required; });
            if (!present)
                throw KokoroAneError::downloadFailed("Pinned base packages are incomplete");
        }
    const ModelStoreLock lock(root, cancellation, ModelStoreLock::Purpose::load);
    kokoro_ane::rewriteFileAtomically(lock, root / kIndexFile, encodeTreeFiles(kept));
    return kept;
}

fs::path ensure(KokoroAneVariant variant, const std::optional<fs::path> &directory,
                const platform::CancellationToken &cancellation) {
    validateVariant(variant);
    const Pins pinned = pins();
    const fs::path root = cacheDirectory(variant, directory);
    fs::create_directories(root);
    // Every write into the root goes through the store's writer under this lock, which first removes what a
    // killed write left. A complete root writes only what it holds already, so it is taken as a load.
    const ModelStoreLock lock(root, cancellation, ModelStoreLock::Purpose::load);
    const std::string remotePrefix = prefix(variant);

    const std::string &expectedManifest = pinned.manifestSha256(variant);
    std::string manifestBytes = readOrEmpty(root / "manifest.json");
    if (sha256(manifestBytes) != expectedManifest) {
        manifestBytes = fetch(remotePrefix + "/manifest.json", pinned.v3Revision, cancellation);
        if (sha256(manifestBytes) != expectedManifest)
            throw KokoroAneError::downloadFailed("Invalid pinned v3 manifest checksum");
    }
    const Manifest manifest = Manifest::decode(manifestBytes);
    checkDependencies(manifest, variant, pinned);

    for (const File &file : selectedFiles(manifest)) {
        cancellation.throwIfCancelled();
        const fs::path local = root / file.path;
        if (localFilePasses(local, file.bytes, [&](std::string_view bytes) { return matches(bytes, file); }))
            continue;
        installInPlaceOf(
            lock, local, file.path, [&] { return fetch(remotePrefix + "/" + file.path, pinned.v3Revision, cancellation); },
            [&](std::string_view bytes) { return matches(bytes, file); });
    }

    const std::size_t baseFolderLength = manifest.base.directory.size() + 1;
    for (const TreeFile &entry : baseIndex(manifest, root, cancellation)) {
        cancellation.throwIfCancelled();
        const fs::path local = root / "base" / entry.path.substr(baseFolderLength);
        if (localFilePasses(local, entry.size, [&](std::string_view bytes) { return matches(bytes, entry); }))
            continue;
        installInPlaceOf(
            lock, local, entry.path, [&] { return fetch(entry.path, pinned.baseRevision, cancellation); },
            [&](std::string_view bytes) { return matches(bytes, entry); });
    }

    if (variant == KokoroAneVariant::english) {
        const auto isPinnedVocab = [&](std::string_view bytes) {
            return static_cast<std::int64_t>(bytes.size()) == pinned.englishVocabBytes &&
                   sha256(bytes) == pinned.englishVocabSha256;
        };
        if (!isPinnedVocab(readOrEmpty(root / "vocab.json"))) {
            const std::string bytes = fetch("ANE/vocab.json", pinned.baseRevision, cancellation);
            if (!isPinnedVocab(bytes))
                throw KokoroAneError::downloadFailed("Invalid English vocab checksum");
            kokoro_ane::writeFileAtomically(lock, root / "vocab.json", bytes);
        }
    }

    ensureVoice(variant.defaultVoice(), variant, root, cancellation);
    // Rewritten on every call, also where it holds these bytes; a store that cannot be written keeps them.
    kokoro_ane::rewriteFileAtomically(lock, root / "manifest.json", manifestBytes);
    return root;
}

} // namespace sonvale::KokoroAneV3Assets
