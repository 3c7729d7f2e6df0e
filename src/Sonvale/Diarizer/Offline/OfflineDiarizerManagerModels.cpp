// Model preparation of the offline diarizer: loading with a purge-and-reload fallback, and warm-up.
#include "Sonvale/Diarizer/Offline/OfflineDiarizerManager.hpp"

#include "Sonvale/Diarizer/Offline/OfflineEmbeddingExtractor.hpp"
#include "Sonvale/Diarizer/Offline/PLDATransform.hpp"
#include "Sonvale/Diarizer/Offline/SegmentationOutput.hpp"
#include "Sonvale/Shared/Download/FolderSetAside.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/ModelStoreLock.hpp"
#include "Sonvale/Shared/Download/RetryPolicy.hpp"
#include "Sonvale/Shared/SecondsSince.hpp"
#include "Sonvale/Shared/ZeroCopyDiarizerFeatureProvider.hpp"
#include "platform/core/Error.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <chrono>
#include <exception>

namespace sonvale {
namespace {

using Clock = std::chrono::steady_clock;

// The root without "." and ".." components or a trailing separator.
std::filesystem::path standardized(const std::filesystem::path &root) {
    auto normal = std::filesystem::absolute(root).lexically_normal();
    if (normal.filename().empty() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

std::string describeCurrent() {
    return platform::describe(std::current_exception());
}

bool isCancelledLoad(const std::exception_ptr &failure) {
    return RetryPolicy::isCancellation(failure) || platform::isCancellation(failure);
}

} // namespace

void OfflineDiarizerManager::prepareModels(const std::optional<std::filesystem::path> &directory,
                                           const std::optional<platform::ml::MLModelConfiguration> &configuration,
                                           bool forceRedownload, const platform::CancellationToken &cancellation) {
    if (!forceRedownload && models_) {
        logger_.debug("Offline diarizer models already prepared; skipping load");
        return;
    }
    const auto root = standardized(directory.value_or(OfflineDiarizerModels::defaultModelsDirectory()));
    const auto repoFolder = root / Repo(Repo::diarizer).folderName();
    if (forceRedownload) {
        // Asked for, but kept until the new copy has loaded; one replacement of the folder at a time.
        const ModelStoreLock lock(repoFolder, cancellation);
        lock.requireLocked();
        FolderSetAside current(repoFolder);
        current.requireSetAside();
        install(loadModels(root, configuration, cancellation));
        current.discard();
        logger_.info("Offline diarizer models loaded from " + root.string());
        return;
    }

    std::exception_ptr loadFailure;
    try {
        install(loadModels(root, configuration, cancellation));
        logger_.info("Offline diarizer models loaded from " + root.string());
        return;
    } catch (...) {
        loadFailure = std::current_exception();
        // Not an error yet: a repair may follow, or the caller gets the failure and decides what it means
        // (the listener, for one, goes on without speaker turns).
        logger_.warning("Initial offline diarizer model load failed: " + platform::describe(loadFailure));
        // A cancelled or offline load, or one that could not reach the hub, says nothing about the files:
        // keep what the store holds.
        if (isCancelledLoad(loadFailure) || ModelHub::offlineMode() || RetryPolicy::isRetryable(loadFailure))
            throw;
    }
    logger_.info("Attempting fallback download and compilation");
    // The damaged folder comes back if the hub cannot replace it, for a later run to repair.
    const ModelStoreLock lock(repoFolder, cancellation, ModelStoreLock::Purpose::load);
    try {
        lock.requireLocked();
    } catch (...) {
        // A store that cannot be written cannot be repaired either; the hub's load has warned so already.
        logger_.info("Cannot repair " + repoFolder.string() + ": " + describeCurrent());
        std::rethrow_exception(loadFailure);
    }
    FolderSetAside damaged(repoFolder);
    if (const auto refusal = damaged.storeRefusal()) {
        logger_.info("Cannot repair " + repoFolder.string() + ": " + *refusal);
        std::rethrow_exception(loadFailure);
    }
    try {
        auto models = loadModels(root, configuration, cancellation);
        const double duration = models.compilationDuration();
        install(std::move(models));
        damaged.discard();
        logger_.info("Fallback download + compile completed in " + platform::formatFixed(duration, 2) + "s at " +
                     root.string());
    } catch (...) {
        const auto repairFailure = std::current_exception();
        // A repair that cannot reach the hub changes nothing: the folder comes back as it was, and the load's
        // own failure, which names the broken model and says why, is what the caller needs to see. The hub's
        // load has warned that the hub cannot be reached; this is only the diarizer's part of the story.
        if (!isCancelledLoad(repairFailure) && RetryPolicy::isRetryable(repairFailure)) {
            logger_.info("Cannot repair " + repoFolder.string() + ": " + platform::describe(repairFailure));
            std::rethrow_exception(loadFailure);
        }
        logger_.error("Fallback offline diarizer model load failed: " + platform::describe(repairFailure));
        throw;
    }
}

OfflineDiarizerModels
OfflineDiarizerManager::loadModels(const std::filesystem::path &root,
                                   const std::optional<platform::ml::MLModelConfiguration> &configuration,
                                   const platform::CancellationToken &cancellation) const {
    return OfflineDiarizerModels::load(root, configuration, {}, hubLoad_, cancellation);
}

void OfflineDiarizerManager::install(OfflineDiarizerModels models) {
    initialize(models);
    prewarmModelsIfNeeded(models);
}

void OfflineDiarizerManager::prewarmModelsIfNeeded(const OfflineDiarizerModels &models) const {
    auto start = Clock::now();
    try {
        prewarmSegmentationModel(*models.segmentationModel());
        logger_.debug("Segmentation model prewarmed in " + platform::formatFixed(secondsSince(start), 3) + "s");
    } catch (...) {
        logger_.debug("Segmentation prewarm skipped: " + describeCurrent());
    }
    start = Clock::now();
    try {
        prewarmEmbeddingStack(models);
        logger_.debug("Embedding stack prewarmed in " + platform::formatFixed(secondsSince(start), 3) + "s");
    } catch (...) {
        logger_.debug("Embedding prewarm skipped: " + describeCurrent());
    }
}

void OfflineDiarizerManager::prewarmSegmentationModel(const platform::ml::Model &segmentationModel) const {
    const platform::ml::MLMultiArray audio({1, 1, config_.samplesPerWindow()},
                                           platform::ml::MLMultiArrayDataType::float32);
    const ZeroCopyDiarizerFeatureProvider input({{"audio", platform::ml::MLFeatureValue(audio)}});
    segmentationModel.prediction(input);
}

void OfflineDiarizerManager::prewarmEmbeddingStack(const OfflineDiarizerModels &models) const {
    const auto pldaTransform = std::make_shared<const PLDATransform>(models.pldaRhoModel(), models.pldaPsi());
    const OfflineEmbeddingExtractor extractor(models.fbankModel(), models.embeddingModel(), pldaTransform, config_);
    const SegmentationOutput oneActiveWindow{{{{0.0F}}},
                                             {FrameMatrix::fromRows({{1.0F}})},
                                             1,
                                             1,
                                             1,
                                             {0.0},
                                             std::max(config_.segmentation.windowDurationSeconds, 0.001)};
    extractor.extractEmbeddings(std::vector<float>(static_cast<std::size_t>(config_.samplesPerWindow()), 0.0F),
                                oneActiveWindow);
}

} // namespace sonvale
