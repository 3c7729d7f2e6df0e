#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"
#include "Sonvale/ParakeetEncoderPrecision.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

namespace sonvale::platform::ml {
class Model;
struct MLPredictionOptions;
} // namespace sonvale::platform::ml

namespace sonvale {

class AppLogger;

// The loaded model set of one Parakeet version: its compiled models, the configuration they were
// loaded with, the token vocabulary and the version. An immutable value; copies share the models.
//
// Folders: every operation that takes a model folder treats it as a version folder inside a models
// root. It uses the folder's parent as the root and the version's own folder name below it, so a
// folder of another name reaches the version's folder beside it. Only loadLocal() reads the folder
// it is given as it is.
class AsrModels {
public:
    using ModelPointer = std::shared_ptr<const platform::ml::Model>;
    // Token id to text piece, word-boundary marks included.
    using Vocabulary = std::unordered_map<int, std::string>;
    using LoadedModels = std::map<std::string, ModelPointer>;
    using ComputeUnits = platform::ml::MLComputeUnits;
    using Configuration = platform::ml::MLModelConfiguration;

    struct ModelFileNames {
        std::string encoder;
        std::string decoder;
        std::string joint;
        std::string vocabulary;
    };

    AsrModels(ModelPointer encoder, ModelPointer preprocessor, ModelPointer decoder, ModelPointer joint,
              ModelPointer ctcHead, Configuration configuration, Vocabulary vocabulary, AsrModelVersion version);

    // Absent for the fused version, whose preprocessor holds the encoder.
    const ModelPointer &encoder() const noexcept { return encoder_; }
    const ModelPointer &preprocessor() const noexcept { return preprocessor_; }
    const ModelPointer &decoder() const noexcept { return decoder_; }
    const ModelPointer &joint() const noexcept { return joint_; }
    // Present only when a CTC head was found and loaded.
    const ModelPointer &ctcHead() const noexcept { return ctcHead_; }
    const Configuration &configuration() const noexcept { return configuration_; }
    const Vocabulary &vocabulary() const noexcept { return vocabulary_; }
    AsrModelVersion version() const noexcept { return version_; }
    // False for the fused version only.
    bool usesSplitFrontend() const noexcept { return !hasFusedEncoder(version_); }

    // ---- File sets and folders

    static constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
    static constexpr std::string_view ctcHeadFile = "CtcHead.mlmodelc";

    // The version's encoder, decoder, joint and vocabulary file names. The precision matters for v3
    // alone; the fused version names an encoder it never loads.
    static ModelFileNames getModelFileNames(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision);
    // The compiled models a complete local copy holds (the vocabulary is checked on its own).
    static std::set<std::string> getRequiredModels(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision);
    // The version's folder beside `directory`: its parent joined with the version's folder name.
    static std::filesystem::path repoPath(const std::filesystem::path &directory, AsrModelVersion version);
    // The version's folder in the default model store.
    static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);
    // The v2 set; public surface for callers, read by nothing here.
    static const std::set<std::string> &requiredModelNames();

    // ---- Host support

    struct OperatingSystemVersion {
        int major = 0;
        int minor = 0;
        int patch = 0;
    };
    // The version of the host's operating system family that the compressed encoders are gated on;
    // none where no such gate exists. The runtime here implements every operation those encoders use,
    // so the default source reports none and every version runs.
    using OperatingSystemVersionSource = std::function<std::optional<OperatingSystemVersion>()>;
    // Puts `source` in place (an empty function brings the default back) and returns the previous one.
    static OperatingSystemVersionSource replaceOperatingSystemVersionSource(OperatingSystemVersionSource source);

    // Refuses redux and plorra2 on a host below version 15 with loadingFailed; passes everything else.
    static void checkPlatformSupport(AsrModelVersion version);

    // ---- Configurations

    // CPU and Neural Engine with low-precision GPU accumulation allowed; what a loader given no
    // configuration uses. The environment plays no part.
    static Configuration defaultConfiguration();
    // CPU only when the environment holds CI (any value, empty included), else CPU and Neural Engine;
    // low-precision accumulation as asked.
    static Configuration optimizedConfiguration(bool enableFP16 = true);
    // Options without output backings.
    static platform::ml::MLPredictionOptions optimizedPredictionOptions();

    // ---- Loading

    // One call to the model hub: bring `fileName` and the repository's required files into the
    // repository's folder below `directory` when any is missing, then open the named model.
    struct HubLoadRequest {
        Repo repo;
        std::string fileName;
        std::filesystem::path directory;
        ComputeUnits computeUnits;
        std::optional<std::string> variant;
        const DownloadProgressHandler &progressHandler;
    };
    using HubLoader = std::function<LoadedModels(const HubLoadRequest &request)>;
    // Puts `loader` in place of ModelHub::loadModels with the default limits (an empty function
    // brings that back) and returns the previous one.
    static HubLoader replaceHubLoader(HubLoader loader);

    // Loads the version's models through the hub (which downloads missing files and repairs a broken
    // folder once), an optional CTC head for the fused version, and the vocabulary. The encoder takes
    // `encoderComputeUnits` when given, else the configuration's units.
    static AsrModels load(const std::filesystem::path &from,
                          const std::optional<Configuration> &configuration = std::nullopt,
                          AsrModelVersion version = AsrModelVersion::v3,
                          ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                          std::optional<ComputeUnits> encoderComputeUnits = std::nullopt,
                          const DownloadProgressHandler &progressHandler = {});
    // load() from the version's default folder with the int8 encoder.
    static AsrModels loadFromCache(const std::optional<Configuration> &configuration = std::nullopt,
                                   AsrModelVersion version = AsrModelVersion::v3,
                                   std::optional<ComputeUnits> encoderComputeUnits = std::nullopt,
                                   const DownloadProgressHandler &progressHandler = {});
    // load() of v3 with the int8 encoder, from `from` or the default v3 folder.
    static AsrModels loadWithAutoRecovery(const std::optional<std::filesystem::path> &from = std::nullopt,
                                          const std::optional<Configuration> &configuration = std::nullopt,
                                          std::optional<ComputeUnits> encoderComputeUnits = std::nullopt,
                                          const DownloadProgressHandler &progressHandler = {});
    // Loads every file from `from` itself, never touching the network; the vocabulary must hold every
    // id below the version's blank id.
    static AsrModels loadLocal(const std::filesystem::path &from, AsrModelVersion version = AsrModelVersion::v3,
                               const std::optional<Configuration> &configuration = std::nullopt,
                               ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                               std::optional<ComputeUnits> encoderComputeUnits = std::nullopt);

    // Reads a vocabulary file: a JSON array of strings (ids by position), or an object of strings
    // whose integer keys are the ids (other keys are skipped).
    static Vocabulary parseVocabulary(const std::filesystem::path &file);

    // ---- Download and validation

    // Brings every model of the version through the hub (each opened once, which proves it runs) and
    // the vocabulary into the version folder of `to` (default: the version's default folder), and
    // returns that folder. Without `force` a complete folder is returned at once; with it the version
    // folder is set aside and deleted once the new copy is complete (it comes back when the download
    // fails); one that cannot be moved fails with DownloadError naming it and the cause.
    static std::filesystem::path download(const std::optional<std::filesystem::path> &to = std::nullopt,
                                          bool force = false, AsrModelVersion version = AsrModelVersion::v3,
                                          ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                                          const DownloadProgressHandler &progressHandler = {});
    // download() without force, then load() from the folder it returned.
    static AsrModels downloadAndLoad(const std::optional<std::filesystem::path> &to = std::nullopt,
                                     const std::optional<Configuration> &configuration = std::nullopt,
                                     AsrModelVersion version = AsrModelVersion::v3,
                                     ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                                     std::optional<ComputeUnits> encoderComputeUnits = std::nullopt,
                                     const DownloadProgressHandler &progressHandler = {});
    // Fetches the vocabulary file straight from the hub, at the repository's effective revision, into
    // the version folder of `targetDir` when it is not there yet.
    static void ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                           const std::filesystem::path &targetDir);
    // Whether the version folder of `directory` holds every required model and the vocabulary;
    // presence only. Never throws.
    static bool modelsExist(const std::filesystem::path &directory, AsrModelVersion version,
                            ParakeetEncoderPrecision encoderPrecision) noexcept;
    // The same for the version whose folder name the path contains (v3 when none does), int8 encoder.
    static bool modelsExist(const std::filesystem::path &directory) noexcept;
    // Whether every model of the version's default folder opens on the CPU; each failure is logged
    // and reported as false.
    static bool isModelValid(AsrModelVersion version = AsrModelVersion::v3,
                             ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8);

private:
    // Category "AsrModels".
    static const AppLogger &logger();
    // The precision's raw value for v3; none for every other version.
    static std::optional<std::string> hubVariant(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision);
    // The parent of a version folder, which the hub keeps the version's repository folder below.
    static std::filesystem::path modelsRoot(const std::filesystem::path &directory);
    // Through the loader in place.
    static LoadedModels loadThroughHub(const HubLoadRequest &request);

    ModelPointer encoder_;
    ModelPointer preprocessor_;
    ModelPointer decoder_;
    ModelPointer joint_;
    ModelPointer ctcHead_;
    Configuration configuration_;
    Vocabulary vocabulary_;
    AsrModelVersion version_;
};

} // namespace sonvale
