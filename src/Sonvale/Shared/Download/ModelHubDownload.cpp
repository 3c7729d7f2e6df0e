#include "Sonvale/ModelNames.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/ConcurrentProgress.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "Sonvale/Shared/Download/FileDownloader.hpp"
#include "Sonvale/Shared/Download/FolderSetAside.hpp"
#include "Sonvale/Shared/Download/HFClient.hpp"
#include "Sonvale/Shared/Download/ModelCache.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/ModelStoreLock.hpp"
#include "Sonvale/Shared/Download/RetryPolicy.hpp"
#include "Sonvale/Shared/Download/StagedRelease.hpp"
#include "platform/net/URLError.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace sonvale {

namespace fs = std::filesystem;
using platform::CancellationToken;
using platform::net::HTTPClient;

namespace {

std::int64_t countedSize(const RemoteFile &file) {
    return std::max<std::int64_t>(file.size, 0);
}

std::int64_t totalSize(const std::vector<RemoteFile> &files) {
    std::int64_t total = 0;
    for (const auto &file : files)
        total += countedSize(file);
    return total;
}

void report(const DownloadProgressHandler &handler, double fraction, DownloadPhase phase) {
    if (handler)
        handler({fraction, std::move(phase)});
}

// Anything at the path counts, a dangling link included: a present entry is never fetched again.
bool isPresent(const fs::path &path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

void createEmptyFile(const fs::path &path) {
    std::ofstream(path, std::ios::binary | std::ios::trunc);
}

std::string fileAddress(Repo repo, const std::string &revision, const std::string &path) {
    std::string encoded = ModelRegistry::percentEncodedPath(path);
    return ModelRegistry::resolveModel(repo.remotePath(), encoded.empty() ? path : encoded, revision);
}

// What every transfer of one download shares.
struct TransferContext {
    Repo repo;
    std::string revision;
    const DownloadConfig &config;
    HTTPClient *session;
};

// Fetches the file into its partial file beside the destination, then puts it in place.
void transfer(const TransferContext &context, const RemoteFile &file, const fs::path &destination,
              ByteCallback onProgress, const CancellationToken &cancellation) {
    const auto request =
        HFClient::authorizedRequest(fileAddress(context.repo, context.revision, file.path), context.config.timeout);
    FileDownloader::Options options;
    options.partialFile = fs::path(destination.string() + ".partial");
    options.onProgress = std::move(onProgress);
    options.maxAttempts = 4;
    options.minBackoff = 1.0;
    options.config = context.config;
    options.session = context.session;
    options.contentID = file.contentID;
    options.cancellation = cancellation;
    const fs::path completed = FileDownloader::download(request, file.path, file.size, options);
    std::error_code ignored;
    fs::remove_all(destination, ignored);
    fs::rename(completed, destination);
}

// Lists the hub's files for `folder`. A hub that cannot be reached is what a machine without network
// meets, and its user may then place the models by hand: the error keeps its domain and code (so it is
// still judged a passing network fault) and says which folder the models are looked for in: the store
// folder, also while a new release is made inside it.
std::vector<RemoteFile> listingNamingFolder(const fs::path &folder,
                                            const std::function<std::vector<RemoteFile>()> &list) {
    try {
        return list();
    } catch (const platform::Error &failure) {
        const auto thrown = std::current_exception();
        if (failure.domain() != platform::net::kURLErrorDomain || !RetryPolicy::isRetryable(thrown))
            throw;
        throw platform::Error(failure.domain(), failure.code(),
                              failure.description() + " Models are looked for in " +
                                  StagedRelease::installedPlace(folder).string() + ".",
                              thrown);
    }
}

// Runs one download's work on its store folder. A file-system failure there (a full disk, a store root
// that cannot be written) is the store's error: it names the folder, and its own text the file and the
// cause.
void namingStoreFolder(const fs::path &folder, const std::function<void()> &work) {
    try {
        work();
    } catch (const std::system_error &) {
        throw DownloadError::downloadFailed(folder.string(), std::current_exception());
    }
}

// Everything between the listing and the first transfer: path checks, adoption of an older cache,
// folder preparation; returns the download list.
std::vector<RemoteFile> prepareFolder(const std::vector<RemoteFile> &listing, const fs::path &folder, Repo repo,
                                      const std::string &revision, const std::optional<std::string> &subPath,
                                      bool includeRepoRootFiles, const HFTreeLister::PageFetch &fetch) {
    ModelHub::requireContainedPaths(listing, subPath);
    std::set<std::string> requested;
    for (const auto &file : listing)
        requested.insert(file.path);
    const auto adoption =
        ModelHub::filesForLegacyAdoption(listing, folder, repo, revision, subPath, includeRepoRootFiles, fetch);
    ModelHub::requireContainedPaths(adoption, subPath);
    ModelCache::adoptLegacyCache(folder, revision, adoption, subPath);
    ModelCache::prepareForDownload(folder, revision);
    return ModelHub::downloadList(adoption, requested);
}

// A folder marked with another revision, or one fetched afresh, is replaced only once the new copy is
// whole: it waits aside meanwhile, or, when it cannot be moved (a mount point, a store whose root the
// user cannot write), the new copy is made inside it. A download that fails leaves it as it was. (An
// unmarked folder keeps what the listing shows it holds intact, and is filled in where it stands.)
class FolderReplacement {
public:
    FolderReplacement(const fs::path &folder, const std::string &revision, bool afresh)
        : folder_(folder), target_(folder) {
        const bool replaced =
            afresh ? isPresent(folder)
                   : isPresent(folder / ModelCache::kRevisionMarker) && !ModelCache::fitsRevision(folder, revision);
        if (!replaced)
            return;
        aside_ = std::make_unique<FolderSetAside>(folder);
        if (aside_->isSetAside())
            return;
        staged_ = std::make_unique<StagedRelease>(folder);
        target_ = staged_->incoming();
    }

    // Runs `download` into the folder the new copy is made in, then puts it in place. A failure of a
    // copy made inside the old folder names that folder.
    void run(const std::function<void(const fs::path &target)> &download) {
        try {
            download(target_);
        } catch (...) {
            if (!staged_ || RetryPolicy::isCancellation(std::current_exception()))
                throw;
            throw DownloadError::downloadFailed(folder_.string(), std::current_exception());
        }
        if (staged_)
            staged_->install();
        if (aside_)
            aside_->discardReplaced();
    }

private:
    fs::path folder_;
    fs::path target_;
    std::unique_ptr<FolderSetAside> aside_;
    std::unique_ptr<StagedRelease> staged_;
};

std::set<std::string> requiredNames(Repo repo, const std::optional<std::string> &variant,
                                    const std::set<std::string> &additionalModelNames) {
    auto names = variant ? ModelNames::getRequiredModelNames(repo, *variant) : ModelNames::getRequiredModelNames(repo);
    names.insert(additionalModelNames.begin(), additionalModelNames.end());
    // A name becomes a local path: one that leaves the folder would make the completeness check (and
    // the listing it steers) look elsewhere on disk.
    if (!std::all_of(names.begin(), names.end(), ModelNames::isContainedRelativePath))
        throw DownloadError::invalidResponse();
    return names;
}

// Files one after another, with progress for the download half of the overall range.
class SequentialDownload {
public:
    SequentialDownload(const TransferContext &context, const fs::path &modelsRoot, const fs::path &folder,
                       const std::optional<std::string> &subPath, const DownloadProgressHandler &handler,
                       const CancellationToken &cancellation)
        : context_(context), modelsRoot_(modelsRoot), folder_(folder), subPath_(subPath), handler_(handler),
          cancellation_(cancellation) {}

    void run(const std::vector<RemoteFile> &files) {
        const int count = static_cast<int>(files.size());
        const std::int64_t totalBytes = totalSize(files);
        std::int64_t bytesDone = 0;
        for (int index = 0; index < count; ++index) {
            const RemoteFile &file = files[index];
            const fs::path destination = folder_ / ModelCache::relativePath(file.path, subPath_);
            const bool fetched =
                fetchUnlessPresent(file, destination, liveProgress(bytesDone, totalBytes, index, count));
            bytesDone += countedSize(file);
            if (fetched)
                finished(index, count, bytesDone, totalBytes);
        }
    }

private:
    ByteCallback liveProgress(std::int64_t bytesDone, std::int64_t totalBytes, int index, int count) const {
        if (!handler_)
            return {};
        return ProgressReporter{handler_, kDownloadWeight}.liveBytesCallback(bytesDone, totalBytes, index, count);
    }

    // False when the file needed no transfer: present already, or empty.
    bool fetchUnlessPresent(const RemoteFile &file, const fs::path &destination, ByteCallback onProgress) {
        if (isPresent(destination))
            return false;
        ModelCache::createDirectoryRobustly(destination.parent_path(), modelsRoot_);
        if (file.size == 0) {
            createEmptyFile(destination);
            return false;
        }
        transfer(context_, file, destination, std::move(onProgress), cancellation_);
        return true;
    }

    void finished(int index, int count, std::int64_t bytesDone, std::int64_t totalBytes) const {
        const int done = index + 1;
        if (done % 10 == 0 || done == count)
            ModelHub::logger().info("Downloaded " + std::to_string(done) + "/" + std::to_string(count) + " files");
        const double fraction =
            totalBytes < 1 ? static_cast<double>(done) / count : static_cast<double>(bytesDone) / totalBytes;
        report(handler_, kDownloadWeight * std::min(1.0, fraction), DownloadPhase::downloading(done, count));
    }

    // Loading the models owns the second half of the overall progress.
    static constexpr double kDownloadWeight = 0.5;

    const TransferContext &context_;
    const fs::path &modelsRoot_;
    const fs::path &folder_;
    const std::optional<std::string> &subPath_;
    const DownloadProgressHandler &handler_;
    const CancellationToken &cancellation_;
};

// Runs `work` for indices 0..count-1 on up to `width` threads, each taking the next index when its last
// one succeeded. The first failure stops new work, cancels the running items and is thrown once all
// threads have ended; the cancellation errors it causes in the others are not reported.
void runInParallel(int width, int count, const std::function<void(int, const CancellationToken &)> &work,
                   const CancellationToken &cancellation) {
    platform::CancellationSource source;
    std::stop_callback forwardCancellation(cancellation.stopToken(), [&source] { source.cancel(); });
    std::atomic<int> next{0};
    std::mutex failureMutex;
    std::exception_ptr failure;
    const auto worker = [&] {
        while (!source.isCancelled()) {
            const int index = next++;
            if (index >= count)
                return;
            try {
                work(index, source.token());
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (!failure)
                    failure = std::current_exception();
                source.cancel();
                return;
            }
        }
    };
    {
        std::vector<std::jthread> workers;
        for (int i = 0; i < width; ++i)
            workers.emplace_back(worker);
    }
    if (failure)
        std::rethrow_exception(failure);
    cancellation.throwIfCancelled();
}

// The repository download; `afresh` fetches every file again into a new copy of the folder.
void downloadRepository(Repo repo, const fs::path &to, const std::optional<std::string> &variant,
                        const std::set<std::string> &additionalModelNames, const DownloadConfig &config,
                        const DownloadProgressHandler &progressHandler, HTTPClient *session,
                        const CancellationToken &cancellation, bool afresh) {
    if (ModelHub::offlineMode())
        throw DownloadError::networkDisabled("download(" + repo.folderName() + ")");
    ModelHub::logger().info("Downloading " + repo.folderName() + " from HuggingFace...");
    const auto fetch = HFTreeLister::fetch(session ? *session : ModelHub::session(), cancellation);
    const fs::path folder = ModelHub::repositoryFolder(repo, to);
    const std::string revision = ModelRegistry::mapRevision(repo.remotePath(), repo.revision());
    const auto required = requiredNames(repo, variant, additionalModelNames);
    const auto &subPath = repo.subPath();
    const auto patterns = ModelHub::inclusionPatterns(required, subPath);

    report(progressHandler, 0.0, DownloadPhase::listing());
    namingStoreFolder(folder, [&] {
        const ModelStoreLock lock(folder, cancellation);
        lock.requireLocked();
        const auto listing = listingNamingFolder(folder, [&] {
            auto listed = HFTreeLister::listTree(repo.remotePath(), revision, subPath.value_or(""),
                                                 ModelHub::repoIncludeRule(subPath, patterns), fetch);
            if (subPath) {
                auto rootFiles = ModelHub::repoRootFiles(listed, required, repo.remotePath(), revision, fetch);
                listed.insert(listed.end(), rootFiles.begin(), rootFiles.end());
            }
            return listed;
        });
        FolderReplacement(folder, revision, afresh).run([&](const fs::path &target) {
            const auto files = prepareFolder(listing, target, repo, revision, subPath, true, fetch);
            ModelHub::logger().info("Found " + std::to_string(files.size()) + " files to download");

            const TransferContext context{repo, revision, config, session};
            SequentialDownload(context, to, target, subPath, progressHandler, cancellation).run(files);

            const auto missing = ModelCache::missingModels(target, required);
            if (!missing.empty())
                throw DownloadError::modelNotFound(missing.front());
        });
    });
    ModelHub::logger().info("Downloaded all required models for " + repo.folderName());
}

} // namespace

void ModelHub::download(Repo repo, const fs::path &to, const std::optional<std::string> &variant,
                        const std::set<std::string> &additionalModelNames, const DownloadConfig &config,
                        const DownloadProgressHandler &progressHandler, HTTPClient *session,
                        const CancellationToken &cancellation) {
    downloadRepository(repo, to, variant, additionalModelNames, config, progressHandler, session, cancellation, false);
}

void ModelHub::downloadAfresh(Repo repo, const fs::path &to, const std::optional<std::string> &variant,
                              const DownloadProgressHandler &progressHandler) {
    downloadRepository(repo, to, variant, {}, DownloadConfig::defaultConfig(), progressHandler, nullptr, {}, true);
}

void ModelHub::downloadSubdirectory(Repo repo, const std::string &subdirectory, const fs::path &to,
                                    const DownloadConfig &config, const DownloadProgressHandler &progressHandler,
                                    const SkipPredicate &shouldSkip, HTTPClient *session,
                                    const CancellationToken &cancellation) {
    if (offlineMode())
        throw DownloadError::networkDisabled("download(" + repo.folderName() + "/" + subdirectory + ")");
    // The sub-folder becomes a local path; no folder of the repository can lie outside it. The empty
    // path stands for the whole repository.
    const bool wholeRepository = subdirectory.empty();
    if (!wholeRepository && !ModelNames::isContainedRelativePath(subdirectory))
        throw DownloadError::modelNotFound(subdirectory);
    const auto fetch = HFTreeLister::fetch(session ? *session : ModelHub::session(), cancellation);
    report(progressHandler, 0.0, DownloadPhase::listing());
    const std::string revision = ModelRegistry::mapRevision(repo.remotePath(), repo.revision());
    const fs::path folder = wholeRepository ? to : to / subdirectory;
    const std::optional<std::string> scope = wholeRepository ? std::nullopt : std::optional(subdirectory);

    namingStoreFolder(folder, [&] {
        const ModelStoreLock lock(folder, cancellation);
        lock.requireLocked();
        const auto listing = listingNamingFolder(folder, [&] {
            return HFTreeLister::listTree(
                repo.remotePath(), revision, subdirectory,
                [&shouldSkip](const std::string &path, bool) { return !shouldSkip || !shouldSkip(path); }, fetch);
        });
        const auto files = prepareFolder(listing, folder, repo, revision, scope, false, fetch);
        const int count = static_cast<int>(files.size());
        logger().info("Found " + std::to_string(count) + " files in " + subdirectory);
        report(progressHandler, count == 0 ? 1.0 : 0.0, DownloadPhase::downloading(0, count));

        ConcurrentProgress progress(ProgressReporter{progressHandler, 1.0}, totalSize(files), count);
        const TransferContext context{repo, revision, config, session};
        const auto fetchOne = [&](int index, const CancellationToken &token) {
            const RemoteFile &file = files[index];
            const fs::path destination = to / file.path;
            if (isPresent(destination)) {
                progress.fileCompleted(index, file.size);
                return;
            }
            fs::create_directories(destination.parent_path());
            if (file.size == 0)
                createEmptyFile(destination);
            else
                transfer(context, file, destination,
                         file.size >= 1 ? progress.liveBytesCallback(index) : ByteCallback{}, token);
            const int done = progress.fileCompleted(index, file.size);
            if (done % 5 == 0 || done == count)
                logger().info("Downloaded " + std::to_string(done) + "/" + std::to_string(count) + " " + subdirectory +
                              " files");
        };
        runInParallel(std::min(count, std::max(config.maxConcurrentFiles, 1)), count, fetchOne, cancellation);
    });
    logger().info("Downloaded " + subdirectory + " from " + repo.folderName());
}

} // namespace sonvale
