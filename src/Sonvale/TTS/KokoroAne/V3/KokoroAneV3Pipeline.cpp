/*
 * Opens the models of the v3 back-end and lets one synthesis at a time use them. Loading reads the
 * harmonic source's parameters, learns the bucket sizes from the bundle names, and opens the base
 * models, the bucketed ones and the source generator into one map under string keys; a package is
 * compiled only where no compiled bundle lies beside it. A synthesis request is checked, then
 * waits for the lock, then is carried out by a Run made for it alone. The time resizing needs no
 * pipeline state and works on raw half-precision values.
 */
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3Pipeline.hpp"

#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3Error.hpp"
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3PipelineRun.hpp"
#include "platform/core/Uuid.hpp"
#include "platform/ml/Float16.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

namespace sonvale {

namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

const char *kInvalidRequest = "Expected 2...512 valid tokens, finite 256-value style and positive speed";
// The speed travels to the models as one half-precision number: it must be a normal or subnormal
// positive half.
constexpr float kSmallestHalf = 5.9604645e-8F;
constexpr float kLargestHalf = 65504.0F;

struct ModelEntry {
    std::string key;
    std::string stem;
    MLComputeUnits units;
};

// Built on the first call and kept. Key and stem are separate: "Prosody" is opened from
// "KokoroProsody_v2", so a renamed bundle changes only the stem while lookups by key stay as they
// are.
const std::vector<ModelEntry> &baseModels() {
    static const std::vector<ModelEntry> entries{
        {"Albert", "KokoroAlbert", MLComputeUnits::cpuAndNeuralEngine},
        {"PostAlbert", "KokoroPostAlbert", MLComputeUnits::cpuAndNeuralEngine},
        {"Alignment", "KokoroAlignment", MLComputeUnits::cpuAndNeuralEngine},
        {"Prosody", "KokoroProsody_v2", MLComputeUnits::cpuAndNeuralEngine},
        {"Noise", "KokoroNoise_v2", MLComputeUnits::cpuAndGPU},
        {"Vocoder", "KokoroVocoder", MLComputeUnits::cpuAndNeuralEngine},
        {"Tail", "KokoroTail_v2", MLComputeUnits::cpuAndGPU},
    };
    return entries;
}

// Fills in only the functions left empty, so a caller can replace the loader and still get the
// runtime's compiler, or the other way round.
KokoroAneV3Pipeline::ModelAccess withDefaults(KokoroAneV3Pipeline::ModelAccess access) {
    if (!access.compile)
        access.compile = [](const fs::path &package) { return platform::ml::MLModel::compileModel(package); };
    if (!access.load)
        access.load = [](const fs::path &bundle, const platform::ml::MLModelConfiguration &configuration) {
            return std::shared_ptr<const platform::ml::Model>(platform::ml::MLModel::load(bundle, configuration));
        };
    return access;
}

void removeQuietly(const fs::path &path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// The compiled bundle beside the package, made once: the compiler's output is copied next to its final
// place under a unique name and moved in, so a loader racing on the same package never sees half a
// bundle, and losing the race to another loader that moved its copy in first is no failure.
void compileBeside(const fs::path &package, const fs::path &compiled, const KokoroAneV3Pipeline::ModelAccess &access) {
    // Outside the try block: if compiling throws, there is neither an output nor a copy to clear
    // away.
    const fs::path output = access.compile(package);
    // The copy sits in the target's own folder, so the later rename stays within one file system;
    // the compiler's output may lie on another one, where a rename would fail.
    const fs::path temporary = compiled.string() + "." + platform::Uuid::random().string();
    try {
        fs::copy(output, temporary, fs::copy_options::recursive);
        std::error_code moveError;
        fs::rename(temporary, compiled, moveError);
        // A rename onto a filled directory fails. If the target exists by now, another loader
        // supplied it and its bundle is used; only a failed move without a target is an error.
        if (moveError && !fs::exists(compiled))
            throw fs::filesystem_error("cannot move the compiled model into place", temporary, compiled, moveError);
    } catch (...) {
        removeQuietly(temporary);
        platform::ml::MLModel::discardCompiledModel(output);
        throw;
    }
    // After a successful move the temporary path is gone and this does nothing; after a lost race
    // it deletes the spare copy.
    removeQuietly(temporary);
    platform::ml::MLModel::discardCompiledModel(output);
}

std::shared_ptr<const platform::ml::Model> openModel(const fs::path &folder, const std::string &stem,
                                                     MLComputeUnits units, bool allowLowPrecision,
                                                     const KokoroAneV3Pipeline::ModelAccess &access) {
    const fs::path compiled = folder / (stem + ".mlmodelc");
    const fs::path package = folder / (stem + ".mlpackage");
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    configuration.allowLowPrecisionAccumulationOnGPU = allowLowPrecision;
    // An existing compiled bundle is taken without a look at the package, so a replaced package
    // takes effect only once the old compiled bundle is removed.
    if (!fs::exists(compiled)) {
        if (!fs::exists(package))
            throw KokoroAneV3Error::missingModel(stem);
        compileBeside(package, compiled, access);
    }
    return access.load(compiled, configuration);
}

// Both ends of each range count: ids 0 and 177 pass, -1 and 178 fail. A speed of 1e-8 is positive,
// yet it fails because it would round to zero as a half.
bool validRequest(const std::vector<std::int32_t> &inputIds, const std::vector<float> &style, float speed) {
    const auto validId = [](std::int32_t id) { return id >= 0 && id <= KokoroAneV3Pipeline::maxInputId; };
    return inputIds.size() >= KokoroAneV3Pipeline::minInputIds && inputIds.size() <= KokoroAneV3Pipeline::maxInputIds &&
           std::all_of(inputIds.begin(), inputIds.end(), validId) && style.size() == KokoroAneV3Pipeline::styleValues &&
           std::all_of(style.begin(), style.end(), [](float value) { return std::isfinite(value); }) &&
           std::isfinite(speed) && speed > 0 && speed >= kSmallestHalf && speed <= kLargestHalf;
}

} // namespace

KokoroAneV3Pipeline::KokoroAneV3Pipeline(const fs::path &baseDirectory, const fs::path &fastDirectory,
                                         const fs::path &decoderDirectory, const ModelAccess &access)
    : source_(fastDirectory / "native-source.json") {
    // The parameters file has been read and checked by the initializer, and the buckets are sought
    // before a model is opened, so a wrong folder fails before any slow compiling.
    albertBuckets_ = discoverBuckets(fastDirectory, "KokoroAlbert_");
    decoderBuckets_ = discoverBuckets(decoderDirectory, "KokoroDecoderPre_");
    if (albertBuckets_.empty() || decoderBuckets_.empty())
        throw KokoroAneV3Error::missingModel("Static buckets");
    const ModelAccess loader = withDefaults(access);
    for (const ModelEntry &entry : baseModels())
        models_[entry.key] = openModel(baseDirectory, entry.stem, entry.units, true, loader);
    for (const int bucket : albertBuckets_)
        models_["Albert_" + std::to_string(bucket)] = openModel(fastDirectory, "KokoroAlbert_" + std::to_string(bucket),
                                                                MLComputeUnits::cpuAndNeuralEngine, false, loader);
    // Key and bundle name differ here too: bucket 120 is opened from "KokoroDecoderPre_120" and
    // stored as "Decoder_120".
    for (const int bucket : decoderBuckets_)
        models_["Decoder_" + std::to_string(bucket)] =
            openModel(decoderDirectory, "KokoroDecoderPre_" + std::to_string(bucket),
                      MLComputeUnits::cpuAndNeuralEngine, false, loader);
    models_["SourceGenerator"] =
        openModel(fastDirectory, "KokoroSourceGenerator", MLComputeUnits::cpuAndGPU, false, loader);
}

KokoroAneV3Pipeline::KokoroAneV3Pipeline(Models models, std::vector<int> albertBuckets, std::vector<int> decoderBuckets,
                                         KokoroAneV3NativeSource source)
    : models_(std::move(models)), albertBuckets_(std::move(albertBuckets)), decoderBuckets_(std::move(decoderBuckets)),
      source_(std::move(source)) {
    // The caller's lists may come in any order; sorting gives them the ascending order that
    // discovered buckets already have.
    std::sort(albertBuckets_.begin(), albertBuckets_.end());
    std::sort(decoderBuckets_.begin(), decoderBuckets_.end());
    if (albertBuckets_.empty() || decoderBuckets_.empty())
        throw KokoroAneV3Error::missingModel("Static buckets");
}

KokoroAneV3Pipeline::~KokoroAneV3Pipeline() = default;

KokoroAneV3Pipeline::Result KokoroAneV3Pipeline::synthesize(const std::vector<std::int32_t> &inputIds,
                                                            const std::vector<float> &style, float speed,
                                                            const platform::CancellationToken &cancellation) {
    // Checked before locking, so a broken request fails at once instead of waiting for a running
    // synthesis.
    if (!validRequest(inputIds, style, speed))
        throw KokoroAneV3Error::invalidInput(kInvalidRequest);
    std::lock_guard guard(lock_);
    // Declared after the guard and so destroyed before it: the run is gone by the time the next
    // caller gets the lock.
    Run run(*this, cancellation);
    return run.synthesize(inputIds, style, speed);
}

std::vector<int> KokoroAneV3Pipeline::discoverBuckets(const fs::path &folder, std::string_view prefix) {
    // A package and its compiled bundle both name their bucket; the set keeps it once and puts the
    // sizes in ascending order, whatever order the folder is listed in.
    std::set<int> buckets;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
        const fs::path &path = entry.path();
        // Only the last suffix counts, so another loader's temporary copy,
        // "KokoroAlbert_64.mlmodelc." plus a unique name, is passed over.
        const std::string extension = path.extension().string();
        if (extension != ".mlpackage" && extension != ".mlmodelc")
            continue;
        const std::string stem = path.stem().string();
        if (stem.size() <= prefix.size() || stem.compare(0, prefix.size(), prefix) != 0)
            continue;
        const char *first = stem.data() + prefix.size();
        const char *last = stem.data() + stem.size();
        int bucket = 0;
        const auto [end, error] = std::from_chars(first, last, bucket);
        // The number must fill the rest of the name: "64b" stops at the "b" and is skipped, as are
        // zero, negative numbers and those too large for an int.
        if (error == std::errc{} && end == last && bucket > 0)
            buckets.insert(bucket);
    }
    return {buckets.begin(), buckets.end()};
}

MLMultiArray KokoroAneV3Pipeline::resizeTime(const MLMultiArray &array, std::int64_t length) {
    const auto &shape = array.shape();
    const std::size_t rank = shape.size();
    // The rank is tested first, so the first dimension is read only when there is one.
    if ((rank != 2 && rank != 3) || shape[0] != 1 || array.dataType() != MLMultiArrayDataType::float16 || length < 1)
        throw KokoroAneV3Error::invalidInput("Invalid resize shape");
    std::vector<std::int64_t> resizedShape = shape;
    resizedShape.back() = length;
    MLMultiArray resized(resizedShape, MLMultiArrayDataType::float16);
    const std::int64_t channels = rank == 3 ? shape[1] : 1;
    // A rank 2 array is treated as a single channel, whose stride is never needed.
    const std::int64_t channelStride = rank == 3 ? array.strides()[1] : 0;
    const std::int64_t timeStride = array.strides().back();
    const std::int64_t kept = std::min(length, shape.back());
    // Halves are copied as 16-bit patterns, so no value is converted or rounded.
    const auto *from = array.data<const std::uint16_t>();
    auto *to = resized.data<std::uint16_t>();
    // The source is read through its strides, while the target is written as tightly packed.
    // Resizing shape 1 × 2 × 3 to length 5 keeps 3 positions and starts channel 1 at index 5;
    // indices 3, 4, 8 and 9 are not written, so the padding relies on the new array starting out
    // as zeros.
    for (std::int64_t c = 0; c < channels; ++c)
        for (std::int64_t t = 0; t < kept; ++t)
            to[c * length + t] = from[c * channelStride + t * timeStride];
    return resized;
}

} // namespace sonvale
