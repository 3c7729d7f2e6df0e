/*
 * Loads and holds the models, constants, voices and optional voice-cloning encoder for one
 * language, and hands them out to the synthesis code. loadIfNeeded fetches the assets, fills one
 * bundle by either the placement path or the state-pipeline path, and publishes it only when
 * complete; the getters then read from it and throw when their part is absent. The Mimi encoder is
 * loaded separately and must be in place before cloning. The public methods that touch the loaded
 * data take one mutex, which is also held during downloads and model loading, so a getter can wait
 * for a long load.
 */
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsCacheReserve.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTTSError.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/core/RegularFile.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace sonvale {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

namespace {

// 1024 * 32 = 32768 floats, so each projection file must be 131072 bytes long.
constexpr std::size_t kProjectionValues = 1024 * 32;

// A function-local static is built on first use, and the language makes that initialisation
// thread-safe.
const AppLogger &pocketTtsModelStoreLogger() {
    static const AppLogger instance("com.sonvale.tts", "PocketTtsModelStore");
    return instance;
}

// Shared by all stores in the process; 0 means that no override is set.
std::atomic<int> &platformVersionOverride() {
    static std::atomic<int> version{0};
    return version;
}

// Time elapsed since start with two decimals, such as "3.27s". The steady clock keeps it right
// when the system time changes.
std::string seconds(std::chrono::steady_clock::time_point start) {
    return platform::formatFixed(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2) +
           "s";
}

std::string rawLanguage(PocketTtsLanguage language) {
    return std::string(rawValue(language));
}

// Exactly `count` little-endian floats, or none (a wrong size is logged).
std::optional<std::vector<float>> loadFloatBin(const fs::path &file, std::size_t count) {
    ::platform::RegularFileHead head;
    try {
        head = ::platform::readRegularFileHead(file, count * sizeof(float));
    } catch (const ::platform::FileReadError &) {
        // A file that can't be read gives none without a log line; the caller decides whether its
        // absence deserves a warning.
        return std::nullopt;
    }
    const std::string &bytes = head.bytes;
    // The file's own size is compared, so a longer file is refused too and not cut to the expected
    // length.
    if (head.size != count * sizeof(float)) {
        pocketTtsModelStoreLogger().warning("PocketTTS projection file " + file.filename().string() + " has " +
                                            std::to_string(head.size) + " bytes, expected " +
                                            std::to_string(count * sizeof(float)) + "; ignoring.");
        return std::nullopt;
    }
    std::vector<float> values(count);
    // Copies the raw bytes, so the host must store floats in the file's byte order.
    std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
}

} // namespace

// Everything one load produces. The placement path fills the separate models and their layer keys
// and leaves stateModels empty. The state pipeline fills stateModels, the Mimi decoder and its
// keys, and leaves the rest of the models null. Constants are added for both.
struct PocketTtsModelStore::Loaded {
    ModelPointer condStep, condPrefill, flowlmStep, flowDecoder, mimiDecoder;
    std::optional<PocketTtsStateModels> stateModels;
    std::optional<PocketTtsLayerKeys> condLayerKeys, condPrefillLayerKeys, flowlmLayerKeys;
    std::optional<PocketTtsMimiKeys> mimiKeys;
    std::optional<PocketTtsConstantsBundle> constants;
};

// An override counts only when positive; otherwise the version is taken as 15, which passes the
// check in loadIfNeeded.
int PocketTtsModelStore::platformMajorVersion() {
    const int version = platformVersionOverride().load();
    return version > 0 ? version : 15;
}

// Passing none stores 0 and so removes the override.
void PocketTtsModelStore::setPlatformMajorVersion(std::optional<int> version) {
    platformVersionOverride().store(version.value_or(0));
}

// Only records the settings; fetching and loading wait for loadIfNeeded. A caller may pass its own
// loader, and an empty one is replaced by the platform's model loading.
PocketTtsModelStore::PocketTtsModelStore(PocketTtsLanguage language, std::optional<fs::path> directory,
                                         PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                         PocketTtsComputeUnits computeUnits, ModelLoader loader)
    : language_(language), directory_(std::move(directory)), precision_(precision), placement_(placement),
      computeUnits_(computeUnits),
      loader_(loader ? std::move(loader)
                     : ModelLoader([](const fs::path &folder, const platform::ml::MLModelConfiguration &configuration) {
                           return ModelPointer(platform::ml::MLModel::load(folder, configuration));
                       })),
      cacheReserve_(std::make_shared<PocketTtsCacheReserve>()) {}

PocketTtsModelStore::~PocketTtsModelStore() = default;

// The single way to the loader, used for all models here. The function name selects one entry
// point of a bundle that holds several.
PocketTtsModelStore::ModelPointer PocketTtsModelStore::load(const fs::path &folder, MLComputeUnits units,
                                                            const std::optional<std::string> &function) const {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    configuration.functionName = function;
    return loader_(folder, configuration);
}

void PocketTtsModelStore::loadIfNeeded(const platform::CancellationToken &cancellation) {
    // Held for the whole load: a second caller waits here, then finds loaded_ set and returns
    // without loading again.
    std::lock_guard lock(mutex_);
    if (loaded_)
        return;
    const fs::path languageRoot =
        PocketTtsResourceDownloader::ensureModels(language_, directory_, precision_, placement_, {}, cancellation);
    // Set as soon as the assets are in place, before the models load. repoDir and voiceData depend
    // only on this path, so they work even if a later step throws.
    languageRoot_ = languageRoot;
    pocketTtsModelStoreLogger().info("Loading PocketTTS CoreML models (language=" + rawLanguage(language_) +
                                     ", precision=" + (precision_ == PocketTtsPrecision::int8 ? "int8" : "fp16") +
                                     ")...");
    // Built in a local, so an exception on the way discards the partial set.
    std::unique_ptr<Loaded> loaded;
    if (placement_ == PocketTtsModelPlacement::aneState) {
        if (platformMajorVersion() < 15) {
            throw PocketTTSError::processingFailed(
                "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState "
                "and multifunction CoreML models).");
        }
        loaded = loadStatePipeline(languageRoot);
    } else {
        loaded = loadPlacementModels(languageRoot);
    }
    loaded->constants = PocketTtsConstantsLoader::load(languageRoot);
    pocketTtsModelStoreLogger().info("PocketTTS constants loaded");
    // Only a complete load is kept: a failure above leaves the store as it was, so the next call retries.
    loaded_ = std::move(loaded);
    // The first synthesis then writes its caches over memory that is mapped already.
    if (placement_ != PocketTtsModelPlacement::aneState) {
        // condLayerKeys is filled only by the placement path, which is why the state pipeline must
        // not get here. The reserve needs the layer count and whether keys and values are split.
        const PocketTtsLayerKeys &keys = *loaded_->condLayerKeys;
        cacheReserve_->giveBack(PocketTtsSynthesizer::emptyKVCacheState(
            static_cast<std::int64_t>(keys.cacheKeys.size()), keys.vCacheKeys.has_value()));
    }
}

// Loads the four separate models and works out their output names. A missing layer output or an
// unmatched Mimi state throws here, during loading, and not at the first synthesis.
std::unique_ptr<PocketTtsModelStore::Loaded> PocketTtsModelStore::loadPlacementModels(const fs::path &root) const {
    const auto units = computeUnits_.resolved(placement_);
    const bool ane = placement_ == PocketTtsModelPlacement::ane;
    // The neural-engine placement has one flow model, so precision matters only for the other
    // placements.
    const std::string flowlm =
        ane ? "flowlm_step_ane.mlmodelc"
            : (precision_ == PocketTtsPrecision::int8 ? "flowlm_stepv2.mlmodelc" : "flowlm_step.mlmodelc");
    const auto start = std::chrono::steady_clock::now();
    const auto loadLogged = [&](const std::string &bundle, MLComputeUnits unit) {
        ModelPointer model = load(root / bundle, unit);
        pocketTtsModelStoreLogger().info("Loaded " + bundle + " (computeUnits=" + pocketTtsLabel(unit) + ")");
        return model;
    };
    auto loaded = std::make_unique<Loaded>();
    loaded->condStep = loadLogged(ane ? "cond_prefill_ane.mlmodelc" : "cond_prefill.mlmodelc", units.conditioner);
    // Step and prefill are the same model here, loaded once; further down they share their layer
    // keys as well.
    loaded->condPrefill = loaded->condStep;
    loaded->flowlmStep = loadLogged(flowlm, units.flowLM);
    loaded->flowDecoder = loadLogged("flow_decoder_fused.mlmodelc", units.flowDecoder);
    loaded->mimiDecoder = loadLogged("mimi_decoder.mlmodelc", units.mimiDecoder);
    const std::int64_t layers = transformerLayers(language_);
    using Kind = PocketTtsLayerKeys::ModelKind;
    // The neural-engine names are taken as fixed and not compared with the model. For the others
    // the names are discovered, and the model must have exactly as many cache and position outputs
    // as the language has layers.
    if (ane) {
        loaded->condLayerKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::conditioner);
        loaded->flowlmLayerKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::flowLM);
    } else {
        loaded->condLayerKeys =
            PocketTtsLayerKeys::discover(*loaded->condStep, Kind::conditioner, layers, "cond_prefill");
        loaded->flowlmLayerKeys =
            PocketTtsLayerKeys::discover(*loaded->flowlmStep, Kind::flowLM, layers, "flowlm_step");
    }
    loaded->condPrefillLayerKeys = loaded->condLayerKeys;
    loaded->mimiKeys = PocketTtsMimiKeys::discover(*loaded->mimiDecoder);
    pocketTtsModelStoreLogger().info("All PocketTTS models loaded in " + seconds(start));
    return loaded;
}

// Loads the pipeline in which one bundle serves both prefill and generation, plus the Mimi
// decoder. It needs no layer keys, so those getters have nothing to return in this mode.
std::unique_ptr<PocketTtsModelStore::Loaded> PocketTtsModelStore::loadStatePipeline(const fs::path &root) const {
    const auto start = std::chrono::steady_clock::now();
    const MLComputeUnits units = computeUnits_.flowLM.value_or(MLComputeUnits::cpuAndNeuralEngine);
    const fs::path bundle = root / "pocket_state.mlmodelc";
    auto loaded = std::make_unique<Loaded>();
    // The same bundle is loaded twice, once for each of its two functions, with the same compute
    // units.
    loaded->stateModels = PocketTtsStateModels{load(bundle, units, "prefill"), load(bundle, units, "generate")};
    pocketTtsModelStoreLogger().info(
        "Loaded pocket_state.mlmodelc (functions: prefill, generate; computeUnits=" + pocketTtsLabel(units) + ")");
    // Without an explicit setting the decoder runs on the CPU only, while the state models above
    // default to CPU and neural engine.
    const MLComputeUnits mimiUnits = computeUnits_.mimiDecoder.value_or(MLComputeUnits::cpuOnly);
    loaded->mimiDecoder = load(root / "mimi_decoder.mlmodelc", mimiUnits);
    loaded->mimiKeys = PocketTtsMimiKeys::discover(*loaded->mimiDecoder);
    pocketTtsModelStoreLogger().info("Loaded mimi_decoder.mlmodelc (computeUnits=" + pocketTtsLabel(mimiUnits) + ")");
    pocketTtsModelStoreLogger().info("PocketTTS state-pipeline models loaded in " + seconds(start));
    return loaded;
}

namespace {

// Returns a reference into its argument. The getters pass a temporary, which lives until the end
// of the return statement, and return by value, so the copy is made in time. Don't keep the
// reference beyond that.
template <typename T> const T &present(const std::optional<T> &value, const char *text) {
    if (!value)
        throw PocketTTSError::modelNotFound(text);
    return *value;
}

PocketTtsModelStore::ModelPointer present(const PocketTtsModelStore::ModelPointer &model, const char *text) {
    if (!model)
        throw PocketTTSError::modelNotFound(text);
    return model;
}

} // namespace

// Before loading, an empty pointer stands in for the member, so "nothing loaded" and "not part of
// this placement" end in the same modelNotFound error. The other getters follow this pattern.
PocketTtsModelStore::ModelPointer PocketTtsModelStore::condStep() const {
    std::lock_guard lock(mutex_);
    return present((loaded_ ? loaded_->condStep : decltype(Loaded::condStep){}),
                   "PocketTTS cond_step model not loaded");
}

PocketTtsModelStore::ModelPointer PocketTtsModelStore::condPrefill() const {
    std::lock_guard lock(mutex_);
    return present((loaded_ ? loaded_->condPrefill : decltype(Loaded::condPrefill){}),
                   "PocketTTS cond_prefill model not loaded");
}

PocketTtsModelStore::ModelPointer PocketTtsModelStore::flowlmStep() const {
    std::lock_guard lock(mutex_);
    return present((loaded_ ? loaded_->flowlmStep : decltype(Loaded::flowlmStep){}),
                   "PocketTTS flowlm_step model not loaded");
}

PocketTtsModelStore::ModelPointer PocketTtsModelStore::flowDecoder() const {
    std::lock_guard lock(mutex_);
    return present((loaded_ ? loaded_->flowDecoder : decltype(Loaded::flowDecoder){}),
                   "PocketTTS flow_decoder model not loaded");
}

PocketTtsModelStore::ModelPointer PocketTtsModelStore::mimiDecoder() const {
    std::lock_guard lock(mutex_);
    return present((loaded_ ? loaded_->mimiDecoder : decltype(Loaded::mimiDecoder){}),
                   "PocketTTS mimi_decoder model not loaded");
}

// False before loading and with the state pipeline, which leaves this pointer null.
bool PocketTtsModelStore::hasCondPrefill() const {
    std::lock_guard lock(mutex_);
    return loaded_ && loaded_->condPrefill;
}

PocketTtsConstantsBundle PocketTtsModelStore::constants() const {
    std::lock_guard lock(mutex_);
    return present((loaded_ ? loaded_->constants : decltype(Loaded::constants){}), "PocketTTS constants not loaded");
}

// This is the language's own folder; the shared files are looked up two levels above it.
fs::path PocketTtsModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    return present(languageRoot_, "PocketTTS repository not loaded");
}

// Filled only for the aneState placement; with the others this throws even after a successful
// load.
PocketTtsStateModels PocketTtsModelStore::stateModels() const {
    std::lock_guard lock(mutex_);
    return present((loaded_ ? loaded_->stateModels : decltype(Loaded::stateModels){}),
                   "PocketTTS state models not loaded");
}

PocketTtsLayerKeys PocketTtsModelStore::condStepLayerKeys() const {
    std::lock_guard lock(mutex_);
    return present((loaded_ ? loaded_->condLayerKeys : decltype(Loaded::condLayerKeys){}),
                   "PocketTTS cond_step layer keys not discovered");
}

// Returns none where condStepLayerKeys would throw, so callers can test for the keys.
std::optional<PocketTtsLayerKeys> PocketTtsModelStore::condPrefillStepLayerKeys() const {
    std::lock_guard lock(mutex_);
    return (loaded_ ? loaded_->condPrefillLayerKeys : decltype(Loaded::condPrefillLayerKeys){});
}

PocketTtsLayerKeys PocketTtsModelStore::flowLMStepLayerKeys() const {
    std::lock_guard lock(mutex_);
    return present((loaded_ ? loaded_->flowlmLayerKeys : decltype(Loaded::flowlmLayerKeys){}),
                   "PocketTTS flowlm_step layer keys not discovered");
}

PocketTtsMimiKeys PocketTtsModelStore::mimiDecoderKeys() const {
    std::lock_guard lock(mutex_);
    return present((loaded_ ? loaded_->mimiKeys : decltype(Loaded::mimiKeys){}),
                   "PocketTTS mimi_decoder keys not discovered");
}

// The name alone is enough as cache key because a store serves a single language. A voice is
// cached only after it was fetched, so a failed or cancelled attempt is tried again. A voice that
// isn't cached needs the language folder, which loadIfNeeded sets.
PocketTtsVoiceData PocketTtsModelStore::voiceData(const std::string &name,
                                                  const platform::CancellationToken &cancellation) {
    std::lock_guard lock(mutex_);
    if (const auto cached = voiceCache_.find(name); cached != voiceCache_.end())
        return cached->second;
    const fs::path &root = present(languageRoot_, "PocketTTS repository not loaded");
    PocketTtsVoiceData voice = PocketTtsResourceDownloader::ensureVoice(name, language_, root, cancellation);
    voiceCache_.emplace(name, voice);
    return voice;
}

// Loads the encoder once and keeps it. For languages other than English it tries the pack's own
// encoder first and falls back to the shared one; English goes straight to the shared one. It
// works from directory_, so it doesn't depend on loadIfNeeded.
void PocketTtsModelStore::loadMimiEncoderIfNeeded(const platform::CancellationToken &cancellation) {
    std::lock_guard lock(mutex_);
    if (mimiEncoder_)
        return;
    const MLComputeUnits units = computeUnits_.mimiEncoder.value_or(MLComputeUnits::cpuAndGPU);
    if (language_ != PocketTtsLanguage::english) {
        if (const auto packLocal =
                PocketTtsResourceDownloader::ensurePackMimiEncoder(language_, directory_, cancellation)) {
            pocketTtsModelStoreLogger().info("Loading pack-local Mimi encoder (" + rawLanguage(language_) + ")...");
            const auto start = std::chrono::steady_clock::now();
            mimiEncoder_ = load(*packLocal, units);
            // Must agree with the encoder just stored, since clone uses this flag to decide on the
            // projection. Set after load, it stays unchanged if loading throws.
            mimiEncoderIsPackLocal_ = true;
            pocketTtsModelStoreLogger().info("Mimi encoder loaded in " + seconds(start));
            return;
        }
    }
    const fs::path shared = PocketTtsResourceDownloader::ensureMimiEncoder(directory_, cancellation);
    pocketTtsModelStoreLogger().info("Loading Mimi encoder for voice cloning...");
    const auto start = std::chrono::steady_clock::now();
    mimiEncoder_ = load(shared, units);
    mimiEncoderIsPackLocal_ = false;
    pocketTtsModelStoreLogger().info("Mimi encoder loaded in " + seconds(start));
}

PocketTtsModelStore::ModelPointer PocketTtsModelStore::mimiEncoder() const {
    std::lock_guard lock(mutex_);
    return present(mimiEncoder_, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
}

// Looks only at the disk: true means that an encoder folder exists, not that it is loaded. Before
// the language folder is known the answer is false.
bool PocketTtsModelStore::isMimiEncoderAvailable() const {
    std::lock_guard lock(mutex_);
    if (!languageRoot_)
        return false;
    // With an error code exists doesn't throw, so a path that can't be checked counts as absent.
    std::error_code error;
    if (fs::exists(*languageRoot_ / "mimi_encoderv3.mlmodelc", error))
        return true;
    // Two levels up: for a language root "repo/packs/german" this checks
    // "repo/mimi_encoderv2.mlmodelc".
    return fs::exists(languageRoot_->parent_path().parent_path() / "mimi_encoderv2.mlmodelc", error);
}

// Takes no lock, so the caller must hold mutex_. Only a complete pair is cached; after a failure
// the next clone reads the files again and repeats the warning.
std::optional<PocketTtsVoiceCloner::SpeakerProjection> PocketTtsModelStore::loadSpeakerProjection() {
    if (speakerProjection_)
        return speakerProjection_;
    if (!languageRoot_)
        return std::nullopt;
    auto pinv =
        loadFloatBin(languageRoot_->parent_path().parent_path() / "encoder_recover_pinv.bin", kProjectionValues);
    // The per-language matrix is read only if the shared one was found, since one without the
    // other is of no use.
    auto target = pinv ? loadFloatBin(*languageRoot_ / "constants_bin" / "speaker_proj_weight.bin", kProjectionValues)
                       : std::nullopt;
    if (pinv && target) {
        speakerProjection_ = PocketTtsVoiceCloner::SpeakerProjection{std::move(*pinv), std::move(*target)};
        return speakerProjection_;
    }
    // Both warnings describe the effect on quality but don't stop the cloning, which goes on
    // without a projection. English with another layer count gets no warning.
    if (transformerLayers(language_) == 24) {
        pocketTtsModelStoreLogger().warning(
            "PocketTTS speaker projection assets missing for " + rawLanguage(language_) +
            " (need encoder_recover_pinv.bin at repo root and speaker_proj_weight.bin in constants_bin). "
            "Live voice cloning will not place the voice correctly until they are available (#793).");
    } else if (language_ != PocketTtsLanguage::english) {
        pocketTtsModelStoreLogger().warning(
            "PocketTTS live voice cloning for the " + rawLanguage(language_) +
            " (6-layer) pack requires the pack-local mimi_encoderv3.mlmodelc, which is unavailable — the "
            "shared-encoder fallback produces garbled/truncated output for this pack. Retry once the "
            "encoder can be downloaded, or use the 24-layer variant (" +
            rawLanguage(language_) + "_24l) (#793).");
    }
    return std::nullopt;
}

// The shared core of both cloneVoice overloads. They already hold mutex_, so it must not be taken
// again here.
PocketTtsVoiceData PocketTtsModelStore::clone(std::span<const float> samples) {
    const ModelPointer encoder =
        present(mimiEncoder_, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
    // A projection is looked up only for the shared encoder; a pack-local one is used without it.
    const auto projection = mimiEncoderIsPackLocal_ ? std::nullopt : loadSpeakerProjection();
    return PocketTtsVoiceCloner::cloneVoice(samples, *encoder, projection);
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    return clone(samples);
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const fs::path &audioFile) {
    std::lock_guard lock(mutex_);
    // Called only for its exception: a missing encoder is reported before time is spent on reading
    // the audio file.
    present(mimiEncoder_, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
    const std::vector<float> samples = PocketTtsVoiceCloner::loadAudio(audioFile);
    return clone(samples);
}

} // namespace sonvale
