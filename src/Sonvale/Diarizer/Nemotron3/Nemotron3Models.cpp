/*
 * Loads the diarization model with its side files, from a folder or from the hub, and runs it on
 * one chunk at a time. Hub loading brings the store's folder to the expected release under a lock,
 * and keeps the old release until the new one has loaded. A run copies the chunk, cache and FIFO
 * into arrays made once by the constructor, predicts, and reads the outputs back into plain float
 * vectors. Those arrays are reused by the next run, so runs on one object must not overlap.
 */
#include "Sonvale/Diarizer/Nemotron3/Nemotron3Models.hpp"

#include "Sonvale/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3Shapes.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/ANEMemoryOptimizer.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "Sonvale/Shared/Download/FolderSetAside.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/ModelStoreLock.hpp"
#include "Sonvale/Shared/Download/RetryPolicy.hpp"
#include "Sonvale/Shared/Download/StagedRelease.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "Sonvale/Shared/SecondsSince.hpp"
#include "platform/core/Error.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/core/RegularFile.hpp"
#include "platform/math/MatrixProduct.hpp"
#include "platform/ml/CompiledModelCopy.hpp"
#include "platform/ml/Float16.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace sonvale {

namespace {

namespace fs = std::filesystem;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

using nemotron3::D;
using nemotron3::N;
using nemotron3::U;
// The exact byte size asked of the projection file. The constructor divides it by sizeof(float) to
// check a projection that was handed in already read.
constexpr std::size_t kProjectionBytes =
    static_cast<std::size_t>(Nemotron3Models::projectionRows) * static_cast<std::size_t>(D) * sizeof(float);

// These names serve both to find the model's outputs and as keys of backings_, so they must match
// the graph's own output names.
const char *const kPreds = "speaker_preds";
const char *const kHighRes = "speaker_preds_10ms";
const char *const kEmbeddings = "chunk_pre_encode_embs";

const AppLogger &modelsLogger() {
    static const AppLogger logger("Nemotron3Models");
    return logger;
}

using nemotron3::valueCount;

constexpr std::uintmax_t kMaxMarkerBytes = 4096;

// A regular file's first `limit` bytes and its whole size, or none when it is missing or no readable
// regular file.
std::optional<::platform::RegularFileHead> readHead(const fs::path &path, std::uintmax_t limit) {
    // Turns FileReadError alone into none; another kind of exception still reaches the caller.
    try {
        return ::platform::readRegularFileHead(path, limit);
    } catch (const ::platform::FileReadError &) {
        return std::nullopt;
    }
}

// Copies the bytes because a string's buffer need not be aligned for float access. The values are
// taken in the machine's own byte order, and a remainder of fewer than 4 bytes is dropped, so
// callers check the size first.
std::vector<float> floatsOf(const std::string &bytes) {
    std::vector<float> result(bytes.size() / sizeof(float));
    std::memcpy(result.data(), bytes.data(), result.size() * sizeof(float));
    return result;
}

std::vector<float> readSilenceEmbedding(const fs::path &assets) {
    // Reads no more than the expected bytes, while `size` tells the whole length. A file that is
    // too long is thus refused without being read in full.
    const auto head = readHead(assets / ModelNames::Nemotron3::silenceEmbeddingFile, valueCount(D, sizeof(float)));
    if (!head)
        throw Nemotron3Error::modelLoadFailed("Missing learnable_sil_emb.bin in " + assets.string());
    if (head->size != valueCount(D, sizeof(float)))
        throw Nemotron3Error::modelLoadFailed("learnable_sil_emb.bin has " + std::to_string(head->size / 4) +
                                              " floats, expected " + std::to_string(D));
    return floatsOf(head->bytes);
}

std::vector<float> readProjection(const fs::path &assets) {
    const auto head = readHead(assets / ModelNames::Nemotron3::preEncodeProjectionFile, kProjectionBytes);
    // A missing file and one of the wrong size give the same error, unlike the silence embedding,
    // which has a message for each.
    if (!head || head->size != kProjectionBytes)
        throw Nemotron3Error::modelLoadFailed("Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " +
                                              assets.string());
    return floatsOf(head->bytes);
}

// The backward search stops at `begin`, so a text of nothing but blanks gives an empty string and
// not a reversed range. Needed because writeMarker ends the tag with a newline, which would break
// the comparison with the expected tag.
std::string trimmed(const std::string &text) {
    const auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    auto begin = std::find_if_not(text.begin(), text.end(), blank);
    auto end = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(begin), blank).base();
    return std::string(begin, end);
}

// Replaces the marker in one step, so a reader never sees half of it; a failure is ignored (the next
// load then downloads again).
void writeMarker(const fs::path &folder) {
    const fs::path marker = folder / ModelNames::Nemotron3::weightsVersionFile;
    // Beside the marker, so the rename stays within one file system and can replace the marker in
    // one step.
    const fs::path temporary = fs::path(marker).concat(".tmp");
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << ModelNames::Nemotron3::weightsVersion << '\n';
        // Tested so that a write cut short, for example by a full disk, is not renamed into place.
        // The inner block also closes the file before the rename.
        if (!file.flush())
            return;
    }
    std::error_code ignored;
    fs::rename(temporary, marker, ignored);
    if (ignored)
        fs::remove(temporary, ignored);
}

// Takes the element type from the model's own description, and float16 when the model does not
// describe the output as an array. If the model refuses the result, predict() goes on without
// backings.
MLMultiArray outputBacking(const platform::ml::Model &model, const std::string &name,
                           const std::vector<std::int64_t> &shape) {
    const auto &outputs = model.modelDescription().outputDescriptionsByName;
    const auto found = outputs.find(name);
    const auto type = found != outputs.end() && found->second.multiArrayConstraint
                          ? found->second.multiArrayConstraint->dataType
                          : MLMultiArrayDataType::float16;
    return MLMultiArray(shape, type);
}

// Slow path of floats(): asks the array for one element at a time, so it depends on neither
// strides nor element type.
std::vector<float> floatsViaSubscript(const MLMultiArray &array, std::int64_t count) {
    std::vector<float> result(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i)
        result[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return result;
}

// A longer source is cut and a shorter one padded with zeros. The padding matters because the
// target still holds the values of the previous run. The target must be a float32 array without
// gaps, as it is written as one flat block.
void copyInto(std::span<const float> source, MLMultiArray &target) {
    const auto count = static_cast<std::size_t>(target.count());
    float *data = target.data<float>();
    const std::size_t copied = std::min(source.size(), count);
    std::copy_n(source.begin(), copied, data);
    std::fill(data + copied, data + count, 0.0f);
}

} // namespace

Nemotron3Models::Nemotron3Models(const Nemotron3Config &config, ModelPointer model, std::vector<float> silenceEmbedding,
                                 std::optional<std::vector<float>> preEncodeProjection, double compilationDuration)
    : config_(config), model_(std::move(model)), silenceEmbedding_(std::move(silenceEmbedding)),
      preEncodeProjection_(std::move(preEncodeProjection)), compilationDuration_(compilationDuration),
      memoryOptimizer_(std::make_unique<ANEMemoryOptimizer>()) {
    // Comes before the arrays are made, as their shapes are computed from these lengths.
    config_.validate();
    if (silenceEmbedding_.size() != static_cast<std::size_t>(D))
        throw Nemotron3Error::modelLoadFailed("learnable_sil_emb.bin has " + std::to_string(silenceEmbedding_.size()) +
                                              " floats, expected " + std::to_string(D));
    const auto f32 = MLMultiArrayDataType::float32;
    const auto i32 = MLMultiArrayDataType::int32;
    // Cache, FIFO and chunk together: with a cache of 264, a FIFO of 40 and a chunk of 9 + 4 this
    // is 317 rows.
    const std::int64_t packed = config_.packedFrames();
    chunkArray_ =
        memoryOptimizer_->createAlignedArray({1, config_.chunkMelFrames(), Nemotron3Config::melFeatures}, f32);
    chunkLengthArray_ = memoryOptimizer_->createAlignedArray({1}, i32);
    spkcacheArray_ = memoryOptimizer_->createAlignedArray({1, config_.spkcacheLen, D}, f32);
    spkcacheLengthArray_ = memoryOptimizer_->createAlignedArray({1}, i32);
    fifoArray_ = memoryOptimizer_->createAlignedArray({1, config_.fifoLen, D}, f32);
    fifoLengthArray_ = memoryOptimizer_->createAlignedArray({1}, i32);
    // These three arrays exist for a split configuration alone, and runSplit tests for them to
    // refuse any other.
    if (config_.splitGraph) {
        if (!preEncodeProjection_ || preEncodeProjection_->size() != kProjectionBytes / sizeof(float))
            throw Nemotron3Error::modelLoadFailed("Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32)");
        packedArray_ = memoryOptimizer_->createAlignedArray({1, packed, D}, f32);
        attnBiasArray_ = MLMultiArray({1, 1, 1, packed}, f32);
        outputMaskArray_ = MLMultiArray({1, packed, 1}, f32);
    }
    backings_.emplace(kPreds, outputBacking(*model_, kPreds, {1, packed, N}));
    backings_.emplace(kHighRes, outputBacking(*model_, kHighRes, {1, packed * U, N}));
    // The split graph gets no backing for the embeddings, since runSplit computes them itself
    // before predicting.
    if (!config_.splitGraph)
        backings_.emplace(kEmbeddings, outputBacking(*model_, kEmbeddings, {1, config_.chunkEncFrames(), D}));
    options_.outputBackings = backings_;
}

// Defaulted here, where ANEMemoryOptimizer is a complete type, which destroying the
// memoryOptimizer_ pointer requires.
Nemotron3Models::~Nemotron3Models() = default;
Nemotron3Models::Nemotron3Models(Nemotron3Models &&) noexcept = default;
Nemotron3Models &Nemotron3Models::operator=(Nemotron3Models &&) noexcept = default;

Nemotron3Models Nemotron3Models::load(const Nemotron3Config &config, const fs::path &directory,
                                      platform::ml::MLComputeUnits computeUnits) {
    // Must come before the name is joined to the directory, or a name with ".." could lead out of
    // it.
    config.validateModelFileName();
    return load(config, directory / config.modelFileName, directory, computeUnits);
}

Nemotron3Models Nemotron3Models::load(const Nemotron3Config &config, const fs::path &modelURL,
                                      const fs::path &assetsDirectory, platform::ml::MLComputeUnits computeUnits) {
    // Repeated here since this overload can be called directly.
    config.validateModelFileName();
    const auto start = Clock::now();
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    std::error_code error;
    ModelPointer model;
    if (fs::exists(modelURL, error)) {
        model = platform::ml::MLModel::load(modelURL, configuration);
    } else {
        // Falls back from "Nemotron3Diarizer_fast.mlmodelc" to "Nemotron3Diarizer_fast.mlpackage"
        // in the same folder.
        const fs::path package = fs::path(modelURL).replace_extension("mlpackage");
        if (!fs::exists(package, error))
            throw Nemotron3Error::modelLoadFailed("Neither " + config.modelFileName + " nor its .mlpackage found at " +
                                                  modelURL.parent_path().string());
        // A named object, so that the copy lives until the model has been loaded from its folder.
        const platform::ml::CompiledModelCopy copy(package);
        model = platform::ml::MLModel::load(copy.folder(), configuration);
    }
    // A missing or misshapen side file fails the whole load. loadCurrentRelease relies on this to
    // tell a complete release from a partial one.
    std::vector<float> silence = readSilenceEmbedding(assetsDirectory);
    std::optional<std::vector<float>> projection;
    if (config.splitGraph)
        projection = readProjection(assetsDirectory);
    // Includes reading the side files, and is handed on as the model's compilation duration.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    modelsLogger().info("Loaded Nemotron 3 diarization model in " + platform::formatFixed(elapsed, 2) + "s");
    return Nemotron3Models(config, std::move(model), std::move(silence), std::move(projection), elapsed);
}

std::optional<std::string> Nemotron3Models::cachedRelease(const fs::path &folder) {
    // A release tag is a short line: only the first 4 KiB of a marker are read.
    const auto marker = readHead(folder / ModelNames::Nemotron3::weightsVersionFile, kMaxMarkerBytes);
    // None means no readable marker, while a blank marker gives an empty tag. Callers treat both
    // as a release other than the current one, but only the first counts as unmarked in
    // loadFromHuggingFace.
    if (!marker)
        return std::nullopt;
    return trimmed(marker->bytes);
}

// True when the folder exists, its tag differs from the expected one and the hub may be used. A
// folder that does not exist is not stale: there is nothing to set aside, and the files are simply
// fetched.
bool Nemotron3Models::replacesStaleCache(const fs::path &folder) {
    std::error_code error;
    if (!fs::exists(folder, error))
        return false;
    const auto marker = cachedRelease(folder);
    const std::string tag = marker.value_or("");
    if (marker && tag == ModelNames::Nemotron3::weightsVersion)
        return false;
    const std::string release = marker ? tag : std::string("an earlier release");
    if (ModelHub::offlineMode()) {
        // Nothing could be downloaded in its place.
        modelsLogger().warning("Offline mode: keeping cached Nemotron 3 models from " + release);
        return false;
    }
    modelsLogger().info("Cached Nemotron 3 models are from " + release + "; replacing with " +
                        std::string(ModelNames::Nemotron3::weightsVersion) + ".");
    return true;
}

namespace {

// Downloads into `destination` what it lacks of the configuration's bundle and side files; the store's
// folder is written only under its lock.
void fetchMissingFiles(const ModelStoreLock &lock, const Nemotron3Config &config, const std::string &modelPath,
                       const fs::path &destination, const DownloadProgressHandler &progressHandler) {
    const Repo repo = Repo::nemotron3Diarization;
    std::error_code error;
    // One file inside the bundle stands for the whole of it: where coremldata.bin is present, the
    // bundle is not downloaded.
    if (!fs::exists(destination / modelPath / "coremldata.bin", error)) {
        lock.requireLocked();
        modelsLogger().info("Downloading " + modelPath + " from " + repo.remotePath() + "...");
        ModelHub::downloadSubdirectory(repo, modelPath, destination, DownloadConfig::defaultConfig(), progressHandler);
    }
    // Side files are checked one by one, apart from the bundle, so a store that lacks a single one
    // fetches just that. The projection is asked for in split mode alone.
    std::set<std::string> missing;
    std::vector<std::string_view> sideFiles{ModelNames::Nemotron3::silenceEmbeddingFile};
    if (config.splitGraph)
        sideFiles.push_back(ModelNames::Nemotron3::preEncodeProjectionFile);
    for (const auto name : sideFiles)
        if (!fs::exists(destination / name, error))
            missing.emplace(name);
    if (!missing.empty()) {
        lock.requireLocked();
        // The predicate is true for paths to leave out, hence the negation. Progress is not
        // reported here, so the handler follows the bundle's download and nothing else.
        ModelHub::downloadSubdirectory(repo, "", destination, DownloadConfig::defaultConfig(), {},
                                       [&missing](const std::string &path) { return !missing.count(path); });
    }
}

// Brings the current release into `folder` (replacing one of another release whole) and loads it.
Nemotron3Models loadCurrentRelease(const ModelStoreLock &lock, const Nemotron3Config &config, const fs::path &folder,
                                   const std::string &modelPath, platform::ml::MLComputeUnits computeUnits,
                                   const DownloadProgressHandler &progressHandler) {
    const fs::path modelURL = folder / modelPath;
    std::error_code error;
    // A folder of another release kept in offline mode keeps its own marker, so the next online load
    // still replaces it.
    const bool keepsOtherRelease =
        ModelHub::offlineMode() && fs::exists(folder, error) &&
        Nemotron3Models::cachedRelease(folder) != std::string(ModelNames::Nemotron3::weightsVersion);
    // A folder of another release waits beside its place until the current one is in: a download that
    // fails puts it back, so an outage never leaves the store without models. One that cannot be moved
    // stays where it is, whole, and the new release is made inside it until it is complete and loads.
    std::optional<FolderSetAside> staleRelease;
    // Filled when the old folder could not be moved. Otherwise the new release is fetched straight
    // into the folder's usual place.
    std::optional<StagedRelease> staged;
    if (Nemotron3Models::replacesStaleCache(folder)) {
        lock.requireLocked();
        staleRelease.emplace(folder);
        if (!staleRelease->isSetAside())
            staged.emplace(folder);
    }
    if (staged) {
        try {
            fetchMissingFiles(lock, config, modelPath, staged->incoming(), progressHandler);
            // The marker goes in with the files and before the trial load, so that install()
            // brings in a release already marked.
            writeMarker(staged->incoming());
            // The loaded model is thrown away: this is a trial that must succeed before the old
            // release is replaced.
            Nemotron3Models::load(config, staged->incoming() / modelPath, staged->incoming(), computeUnits);
        } catch (...) {
            // A cancellation passes unchanged, so callers can still recognise it. Other failures
            // are wrapped with their cause kept inside, which isUnreachableHub looks at.
            if (RetryPolicy::isCancellation(std::current_exception()))
                throw;
            throw DownloadError::downloadFailed(folder.string(), std::current_exception());
        }
        staged->install();
        // Loaded a second time because the trial model came from the incoming folder, not from the
        // installed place.
        return Nemotron3Models::load(config, modelURL, folder, computeUnits);
    }

    // Reached with an empty place, with the current release or with one kept offline. Where
    // nothing is missing, no download takes place.
    fetchMissingFiles(lock, config, modelPath, folder, progressHandler);
    // A folder that says the current release already is not written again.
    if (!keepsOtherRelease && Nemotron3Models::cachedRelease(folder) != std::string(ModelNames::Nemotron3::weightsVersion)) {
        lock.requireLocked();
        // Written before the load below, so a load that fails can leave a marked folder behind
        // when no older release was set aside.
        writeMarker(folder);
    }
    // The new release must load before the old one goes: a hub that serves it without a side file leaves
    // it incomplete, and then the old one comes back as it was.
    Nemotron3Models models = Nemotron3Models::load(config, modelURL, folder, computeUnits);
    // Set only if an older release was moved away, and reached only once the new one has loaded.
    if (staleRelease)
        staleRelease->discardReplaced();
    return models;
}

// Whether the failure, or the store failure wrapping it, is one of a hub that cannot be reached.
bool isUnreachableHub(const std::exception_ptr &failure) {
    // Looks at the failure itself first, then at the cause inside a DownloadError, such as the one
    // loadCurrentRelease wraps around a staged download. A DownloadError without a cause counts as
    // reachable, and so does any other type.
    if (RetryPolicy::isRetryable(failure))
        return true;
    try {
        std::rethrow_exception(failure);
    } catch (const DownloadError &error) {
        return error.underlying() && RetryPolicy::isRetryable(error.underlying());
    } catch (...) {
        return false;
    }
}

} // namespace

Nemotron3Models Nemotron3Models::loadFromHuggingFace(const Nemotron3Config &config,
                                                     const std::optional<fs::path> &cacheDirectory,
                                                     platform::ml::MLComputeUnits computeUnits,
                                                     const DownloadProgressHandler &progressHandler) {
    // Comes first because the name becomes part of a path in the store and on the hub.
    config.validateModelFileName();
    const fs::path root = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const fs::path folder = ModelHub::repositoryFolder(Repo::nemotron3Diarization, root);
    // For example "monolithic/v2/Nemotron3Diarizer_fast.mlmodelc", or "split/" and the name for a
    // split configuration. The side files lie in the folder itself, not beside the bundle.
    const std::string modelPath = config.hubSubdirectory() + "/" + config.modelFileName;
    const fs::path modelURL = folder / modelPath;
    // One replacement of the folder at a time; a run that waited finds the release the other one made.
    // Taking the lock first also settles what a killed run left, before the folder is judged.
    const ModelStoreLock lock(folder, {}, ModelStoreLock::Purpose::load);
    // Empty until the function below fills it, as the models are made while the lock is in use and
    // returned after that.
    std::optional<Nemotron3Models> models;
    lock.readWhole([&] {
        std::error_code error;
        // A release placed by hand carries no weights marker, like one of an older release; it is replaced
        // when the hub can be reached and the store written, and loads as it is (its files judged by the
        // load) while either cannot.
        const bool unmarked = fs::exists(folder, error) && !cachedRelease(folder);
        // `unmarked` is judged before this call, because the call may write a marker itself and
        // fail afterwards.
        try {
            models.emplace(loadCurrentRelease(lock, config, folder, modelPath, computeUnits, progressHandler));
            return;
        } catch (...) {
            const auto failure = std::current_exception();
            // Accepts the package as well as the compiled bundle, since load() can use either.
            const bool modelPlaced =
                fs::exists(modelURL, error) || fs::exists(fs::path(modelURL).replace_extension("mlpackage"), error);
            const bool unreachable = isUnreachableHub(failure);
            const auto refusal = storeWriteRefusal(failure);
            // Loading the files as they are takes three things: no marker, a model in place, and a
            // cause that lies with the hub or with writing the store. A folder with an older
            // marker therefore rethrows even when the hub is unreachable.
            if (!unmarked || !modelPlaced || (!unreachable && !refusal))
                throw;
            const std::string unmarkedModels = "the Nemotron 3 models at " + folder.string() + ", which carry no " +
                                               std::string(ModelNames::Nemotron3::weightsVersionFile) + " marker";
            modelsLogger().warning(unreachable ? "Cannot reach the hub to check " + unmarkedModels +
                                                     "; loading them as they are. " + platform::describe(failure)
                                               : "Cannot write " + folder.string() + " to replace " + unmarkedModels +
                                                     " with the hub's; loading them as they are. " + *refusal);
        }
        // Reached after a tolerated failure alone, since success returns above. A missing side
        // file still throws here.
        models.emplace(load(config, modelURL, folder, computeUnits));
    });
    return std::move(*models);
}

// Must run before the state is copied: run() and runSplit() take the first rows of both vectors by
// these lengths without a further check. Tests the lengths against the array sizes, and also that
// the vectors hold as many rows as the lengths claim.
void Nemotron3Models::checkState(const Nemotron3StreamingState &state) const {
    if (state.spkcacheLength < 0 || state.spkcacheLength > config_.spkcacheLen || state.fifoLength < 0 ||
        state.fifoLength > config_.fifoLen || state.spkcache.size() < valueCount(state.spkcacheLength, D) ||
        state.fifo.size() < valueCount(state.fifoLength, D))
        throw Nemotron3Error::invalidState("cache length " + std::to_string(state.spkcacheLength) + " or FIFO length " +
                                           std::to_string(state.fifoLength) + " does not fit the configuration");
}

std::unique_ptr<platform::ml::MLFeatureProvider>
Nemotron3Models::predict(const platform::ml::MLFeatureProvider &input) {
    // Without backings there is nothing to give up, so a failure goes straight to the caller. That
    // is the state after one rejection, which lasts for the life of the object.
    if (options_.outputBackings.empty())
        return model_->prediction(input, options_);
    try {
        return model_->prediction(input, options_);
    } catch (const std::exception &rejected) {
        modelsLogger().warning(std::string("Output backings rejected (") + rejected.what() +
                               "); retrying without them");
        // Both are emptied: the options so the retry runs without backings, and backings_ so
        // outputOrBacking cannot pass off an unused array as a result. If the failure had another
        // cause, the retry throws it again.
        options_.outputBackings.clear();
        backings_.clear();
    }
    return model_->prediction(input, options_);
}

// Prefers the array the model returns and falls back to the backing of that name, so an output
// missing from the result is still found if it had one. After predict() has dropped the backings,
// a missing output is an error.
MLMultiArray Nemotron3Models::outputOrBacking(const platform::ml::MLFeatureProvider &output, const char *name,
                                              std::size_t expectedCount) const {
    std::optional<MLMultiArray> array = output.multiArray(name);
    if (!array) {
        const auto backing = backings_.find(name);
        if (backing == backings_.end())
            throw Nemotron3Error::inferenceFailed(std::string("Missing ") + name + " output");
        array = backing->second;
    }
    // An exact match is required, as later code indexes the values by row and column without
    // asking for their count.
    if (static_cast<std::size_t>(array->count()) != expectedCount)
        throw Nemotron3Error::inferenceFailed(std::string(name) + " has " + std::to_string(array->count()) +
                                              " values, expected " + std::to_string(expectedCount));
    return *array;
}

// Takes chunkLength in mel frames and returns it in encoder frames. The cache and FIFO go in as
// separate arrays of full size, each with its valid length beside it, so the graph has to tell
// valid rows from padding.
Nemotron3Models::Output Nemotron3Models::run(std::span<const float> chunk, int chunkLength,
                                             const Nemotron3StreamingState &state) {
    checkState(state);
    auto since = Clock::now();
    Output output;
    copyInto(chunk, chunkArray_);
    // Just the valid rows are passed on; copyInto zeroes the rest, so rows left in the state
    // beyond its length do not reach the model.
    copyInto(std::span<const float>(state.spkcache).first(valueCount(state.spkcacheLength, D)), spkcacheArray_);
    copyInto(std::span<const float>(state.fifo).first(valueCount(state.fifoLength, D)), fifoArray_);
    chunkLengthArray_.data<std::int32_t>()[0] = static_cast<std::int32_t>(chunkLength);
    spkcacheLengthArray_.data<std::int32_t>()[0] = static_cast<std::int32_t>(state.spkcacheLength);
    fifoLengthArray_.data<std::int32_t>()[0] = static_cast<std::int32_t>(state.fifoLength);
    // The keys must be the graph's input names.
    const platform::ml::MLDictionaryFeatureProvider input(
        std::map<std::string, MLMultiArray>{{"chunk", chunkArray_},
                                            {"chunk_lengths", chunkLengthArray_},
                                            {"spkcache", spkcacheArray_},
                                            {"spkcache_lengths", spkcacheLengthArray_},
                                            {"fifo", fifoArray_},
                                            {"fifo_lengths", fifoLengthArray_}});
    output.inputPrepSeconds = lapSeconds(since);

    const auto result = predict(input);
    output.predictSeconds = lapSeconds(since);
    if (!result)
        throw Nemotron3Error::inferenceFailed("Model returned no outputs");
    const std::int64_t packed = config_.packedFrames();
    // The values are copied out of the arrays, so an Output stays valid when the next run
    // overwrites them.
    output.predictions = floats(outputOrBacking(*result, kPreds, valueCount(packed, N)));
    output.highResPredictions = floats(outputOrBacking(*result, kHighRes, valueCount(packed * U, N)));
    output.chunkEmbeddings = floats(outputOrBacking(*result, kEmbeddings, valueCount(config_.chunkEncFrames(), D)));
    constexpr int s = Nemotron3Config::subsamplingFactor;
    // Rounds up, so a partly filled encoder frame counts: 104 mel frames give 13, 97 also give 13,
    // 96 give 12.
    output.chunkLength = (chunkLength + s - 1) / s;
    output.readbackSeconds = lapSeconds(since);
    return output;
}

// Does on the CPU what the single graph does inside: projects the chunk to embeddings and joins
// them to the cache and FIFO. The valid rows are packed without gaps, and a bias and a mask mark
// where they end.
Nemotron3Models::Output Nemotron3Models::runSplit(std::span<const float> chunk, int chunkLength,
                                                  const Nemotron3StreamingState &state) {
    if (!packedArray_ || !attnBiasArray_ || !outputMaskArray_ || !preEncodeProjection_)
        throw Nemotron3Error::invalidState("runSplit called on a non-split configuration");
    checkState(state);
    auto since = Clock::now();
    Output output;

    // Each encoder frame's subsamplingFactor mel frames form one row of projectionRows values.
    const int frames = config_.chunkEncFrames();
    // Zeroed each time, so a short chunk leaves no values of the previous one. No reordering is
    // needed, as frame-major mel already has the 8 × 128 = 1024 values of an encoder frame side by
    // side.
    embeddingScratch_.assign(valueCount(frames, projectionRows), 0.0f);
    std::copy_n(chunk.begin(), std::min(chunk.size(), embeddingScratch_.size()), embeddingScratch_.begin());
    output.chunkEmbeddings.assign(valueCount(frames, D), 0.0f);
    // Multiplies frames × projectionRows by projectionRows × D into frames × D. All frames of the
    // chunk are projected, padding included; the valid length is applied when packing.
    platform::math::multiply(frames, D, projectionRows, {embeddingScratch_.data(), projectionRows},
                             {preEncodeProjection_->data(), D}, output.chunkEmbeddings.data(), D);

    constexpr int s = Nemotron3Config::subsamplingFactor;
    // Rounded up and kept within the chunk: with 13 frames, 20 mel frames give 3, and 200 give 13
    // instead of 25.
    const int L = std::clamp((chunkLength + s - 1) / s, 0, frames);
    const int S = state.spkcacheLength;
    const int F = state.fifoLength;
    // At most packedFrames(), since checkState bounds S and F and the clamp bounds L. The copies
    // below rely on that to stay inside the array.
    const int valid = S + F + L;
    float *packed = packedArray_->data<float>();
    // Each copy starts where the last one ended, in the order cache, FIFO, chunk. With S = 100, F
    // = 40 and L = 13 the cache takes rows 0–99, the FIFO 100–139 and the chunk 140–152.
    float *end = std::copy_n(state.spkcache.begin(), valueCount(S, D), packed);
    end = std::copy_n(state.fifo.begin(), valueCount(F, D), end);
    end = std::copy_n(output.chunkEmbeddings.begin(), valueCount(L, D), end);
    // The array still holds the rows of the previous run, which may have been longer.
    std::fill(end, packed + packedArray_->count(), 0.0f);
    const int rows = config_.packedFrames();
    float *bias = attnBiasArray_->data<float>();
    float *mask = outputMaskArray_->data<float>();
    for (int r = 0; r < rows; ++r) {
        // With 153 valid rows out of 317, rows 0–152 get bias 0 and mask 1, and rows 153–316 get
        // paddingBias and mask 0. Both arrays are rewritten in full because the valid count
        // changes from run to run.
        bias[r] = r < valid ? 0.0f : paddingBias;
        mask[r] = r < valid ? 1.0f : 0.0f;
    }
    const platform::ml::MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArray>{
        {"packed", *packedArray_}, {"attn_bias", *attnBiasArray_}, {"output_mask", *outputMaskArray_}});
    output.inputPrepSeconds = lapSeconds(since);

    const auto result = predict(input);
    output.predictSeconds = lapSeconds(since);
    if (!result)
        throw Nemotron3Error::inferenceFailed("Model returned no outputs");
    output.predictions = floats(outputOrBacking(*result, kPreds, valueCount(rows, N)));
    output.highResPredictions =
        floats(outputOrBacking(*result, kHighRes, valueCount(static_cast<std::int64_t>(rows) * U, N)));
    // The clamped count, so it agrees with the rows that were packed.
    output.chunkLength = L;
    output.readbackSeconds = lapSeconds(since);
    return output;
}

// Returns the values densely in row order, whatever gaps the array has between rows. Copies row by
// row where the layout allows it, and otherwise falls back to reading element by element.
std::vector<float> Nemotron3Models::floats(const MLMultiArray &array) {
    const std::int64_t count = array.count();
    const auto &shape = array.shape();
    const auto &strides = array.strides();
    // A block copy needs the values of a row to be neighbours, so the last stride must be 1.
    if (strides.empty() || strides.back() != 1)
        return floatsViaSubscript(array, count);
    // The starting values treat the array as one long row, which holds for a dense array of any
    // shape.
    std::int64_t rows = 1, columns = count, rowStep = count;
    const std::size_t rank = shape.size();
    // A shape such as {1, 317, 8} is a plain matrix of 317 rows by 8 columns, whose rows may lie
    // further apart than 8. With two dimensions there is nothing in front to test, and the
    // condition holds.
    const bool leadingOnes = rank > 1 && std::all_of(shape.begin(), shape.end() - 2, [](auto d) { return d == 1; });
    if (leadingOnes) {
        rows = shape[rank - 2];
        columns = shape[rank - 1];
        rowStep = strides[rank - 2];
    } else if (strides != MLMultiArray::denseStrides(shape)) {
        return floatsViaSubscript(array, count);
    }
    const auto type = array.dataType();
    // Elements from the first value to the last, gaps included but without one after the last row.
    // For 317 rows of 8 that lie 16 apart this is 316 × 16 + 8 = 5064.
    const std::int64_t extent = rows > 0 ? (rows - 1) * rowStep + columns : 0;
    // Rows must not overlap and the last value must lie inside the buffer, or the pointer copies
    // below would read past its end.
    const bool fits = rowStep >= columns && extent >= 0 &&
                      static_cast<std::size_t>(extent) * platform::ml::elementSize(type) <= array.byteLength();
    if (!fits || (type != MLMultiArrayDataType::float32 && type != MLMultiArrayDataType::float16))
        return floatsViaSubscript(array, count);

    std::vector<float> result(valueCount(rows * columns, 1));
    std::vector<float> widened;
    const float *source = array.data<float>();
    // Widens the whole extent, gaps included, so rowStep applies unchanged to the widened copy.
    if (type == MLMultiArrayDataType::float16) {
        widened.resize(static_cast<std::size_t>(extent));
        platform::ml::halfToFloat(array.data<std::uint16_t>(), widened.data(), widened.size());
        source = widened.data();
    }
    // Takes `columns` values from each row and steps over the gap, which leaves the result dense.
    for (std::int64_t r = 0; r < rows; ++r)
        std::copy_n(source + r * rowStep, columns, result.begin() + r * columns);
    return result;
}

} // namespace sonvale
