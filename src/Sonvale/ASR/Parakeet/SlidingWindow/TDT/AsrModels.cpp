/*
 * Maps a model version to its files, folders and platform needs, and passes load requests on to
 * the hub. File names depend on the version and, for v3, on the encoder precision; the set of
 * required models is derived from them. Two replaceable functions, one reporting the host's
 * operating system version and one loading from the hub, live in a shared object under one mutex.
 * They are copied out under the lock and called after it is released.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"

#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadConfig.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLPredictionOptions.hpp"

#include <cstdlib>
#include <mutex>
#include <tuple>

namespace sonvale {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

namespace {

// The first release whose Core ML operations the compressed encoders of redux and plorra2 need.
constexpr AsrModels::OperatingSystemVersion kCompressedEncoderMinimum{15, 0, 0};

// Compares major, then minor, then patch: 14.9.0 is below 15.0.0, and 15.0.1 is above it.
bool isAtLeast(const AsrModels::OperatingSystemVersion &host, const AsrModels::OperatingSystemVersion &minimum) {
    return std::tie(host.major, host.minor, host.patch) >= std::tie(minimum.major, minimum.minor, minimum.patch);
}

// The default reports no version, which checkPlatformSupport takes as permission to go on.
std::optional<AsrModels::OperatingSystemVersion> noGatedOperatingSystem() {
    return std::nullopt;
}

// Asks the hub for a single file and copies whatever it returns into the result map type.
AsrModels::LoadedModels loadFromModelHub(const AsrModels::HubLoadRequest &request) {
    const auto loaded = ModelHub::loadModels(request.repo, {request.fileName}, request.directory, request.computeUnits,
                                             request.variant, DownloadConfig::defaultConfig(), request.progressHandler);
    return {loaded.begin(), loaded.end()};
}

// The replaceable services, guarded so that a test may swap them while another thread loads.
struct Services {
    // Guards both functions below; hold it only to copy or swap them, not while calling them.
    std::mutex mutex;
    AsrModels::OperatingSystemVersionSource operatingSystemVersion = noGatedOperatingSystem;
    AsrModels::HubLoader hubLoader = loadFromModelHub;
};

Services &services() {
    static Services instance;
    return instance;
}

} // namespace

AsrModels::AsrModels(ModelPointer encoder, ModelPointer preprocessor, ModelPointer decoder, ModelPointer joint,
                     ModelPointer ctcHead, Configuration configuration, Vocabulary vocabulary, AsrModelVersion version)
    : encoder_(std::move(encoder)), preprocessor_(std::move(preprocessor)), decoder_(std::move(decoder)),
      joint_(std::move(joint)), ctcHead_(std::move(ctcHead)), configuration_(std::move(configuration)),
      vocabulary_(std::move(vocabulary)), version_(version) {}

// Only v3 takes the precision into account; the other versions have one fixed encoder name.
AsrModels::ModelFileNames AsrModels::getModelFileNames(AsrModelVersion version,
                                                       ParakeetEncoderPrecision encoderPrecision) {
    namespace ASR = ModelNames::ASR;
    namespace TDTJa = ModelNames::TDTJa;
    const std::string vocabulary(ASR::vocabularyFile);
    switch (version) {
    // tdtCtc110m gets an encoder name too, though its encoder is fused into the preprocessor;
    // getRequiredModels leaves that name out.
    case AsrModelVersion::v2:
    case AsrModelVersion::tdtCtc110m:
        return {std::string(ASR::encoderFile), std::string(ASR::decoderFile), std::string(ASR::jointFile), vocabulary};
    case AsrModelVersion::v3:
        return {std::string(encoderFileName(encoderPrecision)), std::string(ASR::decoderFile),
                std::string(ASR::jointV3File), vocabulary};
    case AsrModelVersion::redux:
    case AsrModelVersion::ultra:
    case AsrModelVersion::plorra2:
        return {std::string(ASR::encoderFile), std::string(ASR::decoderFile), std::string(ASR::jointV3File),
                vocabulary};
    case AsrModelVersion::tdtJa:
        // Leaves the switch for the return after it, so the function returns a value on each path
        // without a default label, and a compiler can still warn about an enumerator without a
        // case.
        break;
    }
    return {std::string(TDTJa::encoderFile), std::string(TDTJa::decoderFile), std::string(TDTJa::jointFile),
            std::string(TDTJa::vocabularyFile)};
}

// Lists models only, so the vocabulary file isn't part of the set. The preprocessor is required
// for each version, the encoder only where it isn't fused.
std::set<std::string> AsrModels::getRequiredModels(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
    const ModelFileNames names = getModelFileNames(version, encoderPrecision);
    std::set<std::string> required{std::string(preprocessorFile), names.decoder, names.joint};
    if (!hasFusedEncoder(version))
        required.insert(names.encoder);
    return required;
}

// Gives the folder that contains the given one: both "/store/name" and "/store/name/" lead to
// "/store".
fs::path AsrModels::modelsRoot(const fs::path &directory) {
    // "/store/name/" names the folder "name", not an empty last component inside it.
    const fs::path folder = directory.has_filename() ? directory : directory.parent_path();
    return folder.parent_path();
}

// Replaces the last component of directory with the version's own folder name, so a path given for
// one repository leads to its sibling for another.
fs::path AsrModels::repoPath(const fs::path &directory, AsrModelVersion version) {
    return modelsRoot(directory) / repository(version).folderName();
}

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repository(version));
}

// Built once on first use; the returned reference stays valid until the program ends.
const std::set<std::string> &AsrModels::requiredModelNames() {
    static const std::set<std::string> names = ModelNames::ASR::requiredModels();
    return names;
}

// An empty function restores the default, so the stored one can be called without a check. The
// previous function is returned so that a test can put it back.
AsrModels::OperatingSystemVersionSource
AsrModels::replaceOperatingSystemVersionSource(OperatingSystemVersionSource source) {
    std::lock_guard lock(services().mutex);
    auto previous = std::move(services().operatingSystemVersion);
    services().operatingSystemVersion = source ? std::move(source) : noGatedOperatingSystem;
    return previous;
}

// Throws only for a version with a gated name on a host known to be older than 15.0.0. Ungated
// versions return before the host is even asked.
void AsrModels::checkPlatformSupport(AsrModelVersion version) {
    const auto gatedName = constants(version).operatingSystemGatedName;
    if (!gatedName)
        return;
    OperatingSystemVersionSource source;
    {
        std::lock_guard lock(services().mutex);
        // Copied so that the call below runs without the lock; a source that itself replaced the
        // services would otherwise block on the mutex.
        source = services().operatingSystemVersion;
    }
    const auto host = source();
    // An unknown host version passes, so a refusal needs a definite answer that is too low.
    if (!host || isAtLeast(*host, kCompressedEncoderMinimum))
        return;
    throw AsrModelsError::loadingFailed(std::string(*gatedName) +
                                        " requires iOS 18 / macOS 15 (its compressed encoder uses iOS 18 Core ML "
                                        "ops). " +
                                        "Use AsrModelVersion.ultra on iOS 17 / macOS 14.");
}

AsrModels::Configuration AsrModels::defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
}

AsrModels::Configuration AsrModels::optimizedConfiguration(bool enableFP16) {
    Configuration configuration;
    // The mere presence of CI selects the CPU, even if its value is empty or "false".
    configuration.computeUnits =
        std::getenv("CI") != nullptr ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = enableFP16;
    return configuration;
}

platform::ml::MLPredictionOptions AsrModels::optimizedPredictionOptions() {
    return {};
}

// Follows the same contract as replaceOperatingSystemVersionSource: an empty loader brings back
// the hub default.
AsrModels::HubLoader AsrModels::replaceHubLoader(HubLoader loader) {
    std::lock_guard lock(services().mutex);
    auto previous = std::move(services().hubLoader);
    services().hubLoader = loader ? std::move(loader) : loadFromModelHub;
    return previous;
}

AsrModels::LoadedModels AsrModels::loadThroughHub(const HubLoadRequest &request) {
    HubLoader loader;
    {
        std::lock_guard lock(services().mutex);
        // The copy lets a slow load run without blocking other threads, and a loader swapped in
        // meanwhile serves only later requests.
        loader = services().hubLoader;
    }
    return loader(request);
}

const AppLogger &AsrModels::logger() {
    static const AppLogger instance("AsrModels");
    return instance;
}

// v3 is the one version whose encoder file depends on the precision, so only it names a variant;
// the others load without one.
std::optional<std::string> AsrModels::hubVariant(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
    if (version != AsrModelVersion::v3)
        return std::nullopt;
    return std::string(rawValue(encoderPrecision));
}

} // namespace sonvale
