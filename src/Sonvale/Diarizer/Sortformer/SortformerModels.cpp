/*
 * Loads the Sortformer model, from a local path or through the model hub, and runs it on one chunk
 * at a time. Both loaders choose the compute units, time the work and hand the model to the
 * constructor, which allocates one set of input arrays sized by the configuration. runMainModel()
 * refills those arrays on every call, so the configuration given at load time must fit the model's
 * input shapes, and calls that share the arrays must not overlap. The outputs are looked up under
 * several names and types, and one that cannot be found ends the call with an inferenceFailed
 * error.
 */
#include "Sonvale/Diarizer/Sortformer/SortformerModels.hpp"

#include "Sonvale/Diarizer/Sortformer/SortformerError.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/ANEMemoryOptimizer.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "Sonvale/Shared/StringUtils.hpp"
#include "Sonvale/Shared/SystemInfo.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/CompiledModelCopy.hpp"
#include "platform/ml/MLModel.hpp"
#include "Sonvale/Shared/SecondsSince.hpp"

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <system_error>

namespace sonvale {

namespace {

using platform::ml::MLComputeUnits;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Variant = ModelNames::Sortformer::Variant;
using Clock = std::chrono::steady_clock;

// The logger is created on the first call; initialization of a function-local static is
// thread-safe, so loads on several threads share one instance.
const AppLogger &sortformerModelsLogger() {
    static const AppLogger logger("SortformerModels");
    return logger;
}

// The switch has no default case, which lets the compiler warn when a new variant is not listed;
// the final return covers values outside the enumeration.
const char *caseName(Variant variant) {
    switch (variant) {
    case Variant::fastV2:
        return "fastV2";
    case Variant::fastV2_1:
        return "fastV2_1";
    case Variant::balancedV2:
        return "balancedV2";
    case Variant::balancedV2_1:
        return "balancedV2_1";
    case Variant::highContextV2:
        return "highContextV2";
    case Variant::highContextV2_1:
        return "highContextV2_1";
    case Variant::efficientV2_1:
        return "efficientV2_1";
    }
    return "unknown";
}

std::int64_t rows(int frames) {
    return static_cast<std::int64_t>(frames);
}

// The named output when it holds values of `type`; none when absent or of another type, and for the
// integer lengths also when empty.
std::optional<MLMultiArray> outputOf(const platform::ml::MLFeatureProvider &output, const std::string &name,
                                     MLMultiArrayDataType type) {
    auto array = output.multiArray(name);
    // The emptiness check protects the later read of the first element, since a length output is
    // used through its value at index 0.
    if (!array || array->dataType() != type || (type == MLMultiArrayDataType::int32 && array->count() == 0))
        return std::nullopt;
    return array;
}

// The order of the list is the order of preference. An output that exists with the wrong type is
// passed over like an absent one, so the same name may appear again with another type.
std::optional<MLMultiArray> firstOutput(const platform::ml::MLFeatureProvider &output,
                                        std::initializer_list<std::pair<const char *, MLMultiArrayDataType>> names) {
    for (const auto &[name, type] : names)
        if (auto array = outputOf(output, name, type))
            return array;
    return std::nullopt;
}

} // namespace

// Members are initialized in declaration order, so memoryOptimizer_ has to be declared before the
// arrays that it creates. The three float arrays have a batch size of 1 and the full capacity from
// the configuration; how much of each is in use travels separately in the one-element length
// arrays.
SortformerModels::SortformerModels(const SortformerConfig &config, ModelPointer main, double compilationDuration)
    : mainModel_(std::move(main)), compilationDuration_(compilationDuration),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      chunkArray_(memoryOptimizer_->createAlignedArray({1, config.chunkMelFrames(), config.melFeatures},
                                                       MLMultiArrayDataType::float32)),
      fifoArray_(memoryOptimizer_->createAlignedArray({1, rows(config.fifoLen), config.preEncoderDims},
                                                      MLMultiArrayDataType::float32)),
      spkcacheArray_(memoryOptimizer_->createAlignedArray({1, rows(config.spkcacheLen), config.preEncoderDims},
                                                          MLMultiArrayDataType::float32)),
      chunkLengthArray_(memoryOptimizer_->createAlignedArray({1}, MLMultiArrayDataType::int32)),
      fifoLengthArray_(memoryOptimizer_->createAlignedArray({1}, MLMultiArrayDataType::int32)),
      spkcacheLengthArray_(memoryOptimizer_->createAlignedArray({1}, MLMultiArrayDataType::int32)) {}

MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig &config,
                                                         std::optional<std::uint64_t> physicalMemoryBytes) {
    // An absent variant compares unequal to both values, so largeHead is then false and the
    // dereference in the warning below is reached only when a variant is set.
    const bool largeHead =
        config.modelVariant == Variant::highContextV2 || config.modelVariant == Variant::highContextV2_1;
    if (!largeHead || config.precision != ModelNames::Sortformer::ModelPrecision::fp16)
        return MLComputeUnits::all;
    const std::uint64_t bytes = physicalMemoryBytes.value_or(SystemInfo::currentHost().physicalMemoryBytes);
    const double gibibytes = static_cast<double>(bytes) / static_cast<double>(1ULL << 30);
    if (gibibytes >= 8.0)
        return MLComputeUnits::all;
    sortformerModelsLogger().warning(std::string("Loading large fp16 ") + caseName(*config.modelVariant) + " head on a " +
                           platform::formatFixed(gibibytes, 1) +
                           "GB device with .cpuOnly to avoid the multi-minute ANE compile hang (issue #726). Use "
                           "SortformerConfig.precision = .palettized for an ANE-friendly ~330MB build, or pass "
                           "computeUnits explicitly to override.");
    return MLComputeUnits::cpuOnly;
}

// load() builds a configuration of its own, so changes made here do not reach it. The CI variable
// only has to exist; even an empty value selects the CPU and neural engine.
platform::ml::MLModelConfiguration SortformerModels::defaultConfiguration() {
    platform::ml::MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits =
        std::getenv("CI") != nullptr ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all;
    return configuration;
}

SortformerModels SortformerModels::load(const SortformerConfig &config, const std::filesystem::path &mainModelPath,
                                        std::optional<MLComputeUnits> computeUnits) {
    sortformerModelsLogger().info("Loading Sortformer models from local paths (combined pipeline mode)");
    const auto start = Clock::now();
    sortformerModelsLogger().info("Compiling main model...");
    platform::ml::MLModelConfiguration configuration;
    // Units passed by the caller win, and the memory check with its warning is then skipped
    // altogether.
    configuration.computeUnits = computeUnits.value_or(recommendedComputeUnits(config));
    std::shared_ptr<const platform::ml::Model> model;
    {
        // The compiled copy is destroyed at the end of this block, so the model has to be loaded
        // from its folder before the closing brace. The model pointer is declared outside in order
        // to outlive it.
        const platform::ml::CompiledModelCopy compiled(mainModelPath);
        model = platform::ml::MLModel::load(compiled.folder(), configuration);
    }
    sortformerModelsLogger().info("Loaded main Sortformer model (computeUnits=" +
                        std::to_string(static_cast<int>(configuration.computeUnits)) + ")");
    const double elapsed = secondsSince(start);
    sortformerModelsLogger().info("Models loaded in " + platform::formatFixed(elapsed, 2) + "s");
    return SortformerModels(config, std::move(model), elapsed);
}

// Unlike load(), this needs a model variant, because the bundle's file name is derived from the
// variant and the precision. The duration stored in the result includes the time spent in the hub
// call, download and all.
SortformerModels SortformerModels::loadFromHuggingFace(const SortformerConfig &config,
                                                       const std::optional<std::filesystem::path> &cacheDirectory,
                                                       std::optional<MLComputeUnits> computeUnits,
                                                       const DownloadProgressHandler &progressHandler) {
    sortformerModelsLogger().info("Loading Sortformer models from HuggingFace...");
    const auto start = Clock::now();
    const auto directory = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    // Checked before the hub is called, so an unsupported configuration fails without starting a
    // download.
    if (!config.modelVariant)
        throw SortformerError::modelLoadFailed("Unsupported Sortformer configuration");
    const std::string bundle = ModelNames::Sortformer::fileName(*config.modelVariant, config.precision);
    sortformerModelsLogger().info("Downloading Sortformer models from HuggingFace from bundle: " + bundle + "...");
    const MLComputeUnits units = computeUnits.value_or(recommendedComputeUnits(config));
    const auto loaded = ModelHub::loadModels(Repo::sortformer, {bundle}, directory, units, bundle,
                                             DownloadConfig::defaultConfig(), progressHandler);
    const auto found = loaded.find(bundle);
    // A missing entry and an entry holding a null model are treated alike, which keeps a null
    // pointer out of the constructor.
    if (found == loaded.end() || !found->second)
        throw SortformerError::modelLoadFailed("Failed to load Sortformer models from HuggingFace");
    const double elapsed = secondsSince(start);
    sortformerModelsLogger().info("Sortformer models loaded from HuggingFace in " + platform::formatFixed(elapsed, 2) + "s");
    return SortformerModels(config, found->second, elapsed);
}

// Reads the sizes that the model carries in its own metadata. The result is all or nothing: if one
// of the five keys is missing or has no usable integer, none is returned, so a caller never sees a
// partly filled configuration.
std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig() const {
    const auto &metadata = mainModel_->modelDescription().creatorDefinedMetadata;
    const auto read = [&](const char *key) -> std::optional<int> {
        const auto found = metadata.find(key);
        return found == metadata.end() ? std::nullopt : StringUtils::decimalInt(found->second);
    };
    const auto chunkLen = read("chunk_len");
    const auto left = read("chunk_left_context");
    const auto right = read("chunk_right_context");
    const auto fifoLen = read("fifo_len");
    const auto spkcacheLen = read("spkcache_len");
    if (!chunkLen || !left || !right || !fifoLen || !spkcacheLen)
        return std::nullopt;
    return EmbeddedConfig{*chunkLen, *left, *right, *fifoLen, *spkcacheLen};
}

// Although const, this writes into the shared input arrays, so two calls on the same object or on
// its copies must not run at the same time. The length arguments are passed on unchecked and must
// match the frames in the spans.
SortformerModels::MainModelOutput SortformerModels::runMainModel(std::span<const float> chunk, int chunkLength,
                                                                 std::span<const float> spkcache, int spkcacheLength,
                                                                 std::span<const float> fifo, int fifoLength) const {
    // Copies share these arrays; the copy leaves the array itself where it is.
    MLMultiArray chunkArray = chunkArray_, fifoArray = fifoArray_, spkcacheArray = spkcacheArray_;
    memoryOptimizer_->optimizedCopy(chunk, chunkArray, 0, true);
    memoryOptimizer_->optimizedCopy(fifo, fifoArray, 0, true);
    memoryOptimizer_->optimizedCopy(spkcache, spkcacheArray, 0, true);
    // The arrays keep their full shape whatever they hold, so these lengths tell the model how
    // many frames count. With a FIFO capacity of 40 and 10 frames stored, the array stays at 40
    // rows and fifo_lengths is 10.
    chunkLengthArray_.data<std::int32_t>()[0] = static_cast<std::int32_t>(chunkLength);
    fifoLengthArray_.data<std::int32_t>()[0] = static_cast<std::int32_t>(fifoLength);
    spkcacheLengthArray_.data<std::int32_t>()[0] = static_cast<std::int32_t>(spkcacheLength);

    const platform::ml::MLDictionaryFeatureProvider input(
        std::map<std::string, MLMultiArray>{{"chunk", chunkArray_},
                                            {"chunk_lengths", chunkLengthArray_},
                                            {"spkcache", spkcacheArray_},
                                            {"spkcache_lengths", spkcacheLengthArray_},
                                            {"fifo", fifoArray_},
                                            {"fifo_lengths", fifoLengthArray_}});
    // A null result is reported with the same message as missing predictions, so the message alone
    // does not tell the two apart.
    const auto output = mainModel_->prediction(input);
    if (!output)
        throw SortformerError::inferenceFailed("Missing speaker_preds or speaker_preds_out");

    constexpr auto f32 = MLMultiArrayDataType::float32;
    const auto preds = firstOutput(*output, {{"speaker_preds_out", f32}, {"speaker_preds", f32}});
    if (!preds)
        throw SortformerError::inferenceFailed("Missing speaker_preds or speaker_preds_out");
    const auto lengths = firstOutput(*output, {{"chunk_pre_encoder_lengths_out", MLMultiArrayDataType::int32},
                                               {"chunk_pre_encoder_lengths", MLMultiArrayDataType::int32}});
    if (!lengths)
        throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out");
    // Half precision is accepted only under the first name, and only after both float32 choices
    // fail. A model that offers chunk_pre_encoder_embs_out as float16 alone misses the first two
    // entries and matches the third; toFloats() below then gives floats in either case.
    const auto embeddings = firstOutput(*output, {{"chunk_pre_encoder_embs_out", f32},
                                                  {"chunk_pre_encoder_embs", f32},
                                                  {"chunk_pre_encoder_embs_out", MLMultiArrayDataType::float16}});
    if (!embeddings)
        throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_embs_out");
    // Reading element 0 relies on outputOf(), which has already turned away an empty int32 array.
    return MainModelOutput{preds->toFloats(), embeddings->toFloats(), static_cast<int>(lengths->value(0))};
}

} // namespace sonvale
