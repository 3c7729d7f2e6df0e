/*
 * Loads one variant folder into the manager and gets it ready to decode. loadModels holds the
 * write lock and runs the steps in a fixed order: clear the old load, read metadata.json, load the
 * encoder and the optional models, check that they form a decode path, then build tokenizer,
 * states, prediction options and step buffers, and finally warm up. The table from modelSlots ties
 * each model's file stem to the members that hold it, so clearing, lookup and option building are
 * loops over that table. Methods ending in Locked take no lock themselves and rely on the
 * caller's.
 */
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/core/EnvironmentValue.hpp"
#include "platform/core/PathExists.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/text/Unicode.hpp"

#include <cerrno>
#include <cstdlib>
#include <set>
#include <system_error>

namespace sonvale {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLPredictionOptions;
using Manager = StreamingNemotronMultilingualAsrManager;

// One model of the folder: its file stem, where it is kept, its options, the variable that may choose
// its compute units (none: the manager's configuration) and what loading it logs.
struct StreamingNemotronMultilingualAsrManager::ModelSlot {
    const char *name;
    // Pointers to members, not to objects, let one static table serve every manager;
    // this->*slot.model picks the member of the instance at hand.
    ModelPointer Manager::*model;
    std::optional<MLPredictionOptions> Manager::*options;
    const char *computeUnitVariable;
    const char *loadedMessage;
};

namespace {

// Tries a rename first and copies only when source and target lie on different file systems. Other
// rename errors are thrown, and locateModelBundle then falls back to the temporary path.
void moveBundle(const fs::path &from, const fs::path &to) {
    std::error_code error;
    fs::rename(from, to, error);
    if (!error)
        return;
    if (error != std::errc::cross_device_link)
        throw fs::filesystem_error("cannot move compiled model", from, to, error);
    // The compiler's temporary folder may lie on another file system.
    fs::copy(from, to, fs::copy_options::recursive);
    // The error_code form does not throw on a file system error, so a source that cannot be
    // removed does not undo a finished copy.
    fs::remove_all(from, error);
}

} // namespace

// Fills only the hooks the caller left empty, so one of load, compile and move can be replaced
// while the others keep their default.
Manager::ModelAccess Manager::withDefaults(ModelAccess access) {
    if (!access.load)
        access.load = [](const fs::path &bundle, const MLModelConfiguration &configuration) -> Manager::ModelPointer {
            return platform::ml::MLModel::load(bundle, configuration);
        };
    if (!access.compile)
        access.compile = [](const fs::path &package) { return platform::ml::MLModel::compileModel(package); };
    if (!access.move)
        access.move = moveBundle;
    return access;
}

namespace {

// Outputs that carry state from one prediction to the next. makePredictionOptions gives them no
// reusable backing.
const std::set<std::string> &loopbackOutputNames() {
    static const std::set<std::string> names{"h_out",          "c_out",         "cache_channel_out",
                                             "cache_time_out", "cache_len_out", "mel_cache_out"};
    return names;
}

MLMultiArray filled(std::vector<std::int64_t> shape, MLMultiArrayDataType type, double value) {
    MLMultiArray array(std::move(shape), type);
    for (std::int64_t k = 0; k < array.count(); ++k)
        array.setValue(k, value);
    return array;
}

// One warm-up prediction; its result and any failure are dropped.
void predictQuietly(const Manager::ModelPointer &model, std::map<std::string, MLMultiArray> inputs,
                    const MLPredictionOptions &options = {}) {
    try {
        model->prediction(MLDictionaryFeatureProvider(std::move(inputs)), options);
    } catch (const std::exception &) {
    }
}

// The encoder's warm-up run. An encoder that keeps its caches as model state cannot run without one,
// so it gets a throwaway state: the stream's own state stays untouched.
void warmUpEncoderQuietly(const Manager::ModelPointer &encoder, std::map<std::string, MLMultiArray> inputs) {
    if (encoder->modelDescription().stateDescriptionsByName.empty()) {
        predictQuietly(encoder, std::move(inputs));
        return;
    }
    try {
        const auto scratch = encoder->makeState();
        encoder->prediction(MLDictionaryFeatureProvider(std::move(inputs)), *scratch);
    } catch (const std::exception &) {
    }
}

} // namespace

// The order is part of the contract: loadOptionalModelsLocked picks entries 1 to 6 by position, so
// a new or moved entry must be matched there. Each name serves as the file stem of the optional
// models and as the key for model() and predictionOptions(). A null variable means the manager's
// own configuration is used, and a null message means nothing is logged on loading.
const std::vector<Manager::ModelSlot> &Manager::modelSlots() {
    static const std::vector<ModelSlot> slots{
        {"encoder", &Manager::encoder_, &Manager::encoderPredictionOptions_, "SONVALE_ENCODER_CU", nullptr},
        {"decoder", &Manager::decoder_, &Manager::decoderPredictionOptions_, "SONVALE_DECODER_CU", nullptr},
        {"joint", &Manager::joint_, &Manager::jointPredictionOptions_, "SONVALE_JOINT_CU", nullptr},
        {"decoder_joint", &Manager::decoderJoint_, &Manager::decoderJointPredictionOptions_, nullptr,
         "Loaded decoder_joint — using merged inner-loop path"},
        {"decoder_joint_argmax", &Manager::decoderJointArgmax_, &Manager::decoderJointArgmaxPredictionOptions_,
         "SONVALE_DECODERJOINT_CU", "Loaded decoder_joint_argmax — using triple-fusion inner-loop path"},
        {"decoder_joint_noencproj", &Manager::decoderJointNoEncProj_, &Manager::decoderJointNoEncProjPredictionOptions_,
         nullptr, "Loaded decoder_joint_noencproj — using B3+B1 inner-loop path"},
        {"joint_noencproj_batched", &Manager::jointNoEncProjBatched_, &Manager::jointNoEncProjBatchedPredictionOptions_,
         "SONVALE_JOINT_BATCHED_CU", "Loaded joint_noencproj_batched — smart speculative-blank path available"},
    };
    return slots;
}

Manager::ModelPointer &Manager::slotModel(const ModelSlot &slot) {
    return this->*slot.model;
}

std::optional<MLPredictionOptions> &Manager::slotOptions(const ModelSlot &slot) {
    return this->*slot.options;
}

// Names come back in table order, not in the order of loading.
std::vector<std::string> Manager::loadedModelNames() const {
    const auto lock = readLock();
    std::vector<std::string> names;
    for (const auto &slot : modelSlots())
        if (this->*slot.model)
            names.emplace_back(slot.name);
    return names;
}

// An unknown name and a known model that is not loaded both give nullptr.
Manager::ModelPointer Manager::model(const std::string &name) const {
    const auto lock = readLock();
    for (const auto &slot : modelSlots())
        if (name == slot.name)
            return this->*slot.model;
    return nullptr;
}

// Nothing is returned for an unknown name, for a model that is not loaded, and for a model without
// any output that could get a backing.
std::optional<MLPredictionOptions> Manager::predictionOptions(const std::string &name) const {
    const auto lock = readLock();
    for (const auto &slot : modelSlots())
        if (name == slot.name)
            return this->*slot.options;
    return std::nullopt;
}

// Drops every model, the tokenizer, the stream's caches and decoder state, options and step buffers.
void StreamingNemotronMultilingualAsrManager::clearLoadedLocked() {
    melExtractor_.reset();
    prefetchMelExtractor_.reset();
    for (const auto &slot : modelSlots()) {
        slotModel(slot).reset();
        slotOptions(slot).reset();
    }
    // Back to the default, because readBatchedJointFramesLocked leaves the value alone when the
    // new model declares no usable frame count.
    jointNoEncProjBatchedK_ = kDefaultBatchedJointFrames;
    tokenizer_.reset();
    vocabularyBias_.reset();
    cacheChannel_.reset();
    cacheTime_.reset();
    cacheLen_.reset();
    encoderState_.reset();
    clearCarriedMelLocked();
    hState_.reset();
    cState_.reset();
    encoderStepBuf_.reset();
    encoderProjStepBuf_.reset();
    encProjReusable_.reset();
    encProjBatchReusable_.reset();
    tokenInputBuf_.reset();
    tokenLenBuf_.reset();
}

// MARK: - Finding and compiling bundles

fs::path Manager::locateModelBundle(const fs::path &folder, const std::string &compiled,
                                    const std::string &uncompiled) {
    // A compiled bundle wins, then a cached compilation; only when neither exists is the package
    // compiled. Having none of them is an error here, while locateOptionalModelBundle tests for
    // that case first.
    const fs::path compiledPath = folder / compiled;
    if (platform::existsAt(compiledPath))
        return compiledPath;
    const fs::path packagePath = folder / uncompiled;
    if (!platform::existsAt(packagePath))
        throw ASRError::processingFailed("Could not find " + compiled + " or " + uncompiled + " in " + folder.string());
    // "encoder.mlpackage" gives "encoder.mlmodelc" in the same folder, which is where the next
    // load looks.
    const fs::path cachedPath = folder / (fs::path(uncompiled).replace_extension().string() + ".mlmodelc");
    if (platform::existsAt(cachedPath))
        return cachedPath;

    logger_.info("Compiling " + uncompiled + " to .mlmodelc (first run only)...");
    // Outside the try block on purpose: a failed compilation has no result to fall back on, so its
    // error goes to the caller. Only trouble with storing the result is tolerated below.
    const fs::path temporary = access_.compile(packagePath);
    try {
        // Nothing was at this path before the compilation, so whatever is found now appeared in
        // the meantime. It has to go, since a rename cannot replace a directory that has contents.
        if (platform::existsAt(cachedPath))
            fs::remove_all(cachedPath);
        access_.move(temporary, cachedPath);
        platform::ml::MLModel::discardCompiledModel(temporary);
        return cachedPath;
    } catch (const std::exception &error) {
        logger_.warning(std::string("Could not cache compiled model next to .mlpackage (") + error.what() +
                        "); using temp path.");
        // The model can still be loaded from the temporary path, but nothing was cached, so a
        // later load compiles again.
        return temporary;
    }
}

// Only absence is optional. Once either form exists, a failed compilation is thrown and stops the
// load instead of being treated as a missing model.
std::optional<fs::path> Manager::locateOptionalModelBundle(const fs::path &folder, const std::string &compiled,
                                                           const std::string &uncompiled) {
    if (!platform::existsAt(folder / compiled) && !platform::existsAt(folder / uncompiled))
        return std::nullopt;
    return locateModelBundle(folder, compiled, uncompiled);
}

// MARK: - Compute units

MLModelConfiguration Manager::computeUnitOverride(const std::string &name, const MLModelConfiguration &base,
                                                  const AppLogger &logger) {
    // An unset variable and an unknown value both keep the base configuration; the unknown value
    // also logs a warning. Matching ignores case, so "cpu_and_ne" selects cpuAndNeuralEngine.
    const auto value = platform::environmentValue(name.c_str());
    if (!value)
        return base;
    const std::string upper = platform::text::uppercased(*value);
    static const std::map<std::string, MLComputeUnits> units{{"CPU", MLComputeUnits::cpuOnly},
                                                             {"CPU_ONLY", MLComputeUnits::cpuOnly},
                                                             {"CPU_AND_GPU", MLComputeUnits::cpuAndGPU},
                                                             {"ALL", MLComputeUnits::all},
                                                             {"CPU_AND_NE", MLComputeUnits::cpuAndNeuralEngine}};
    const auto found = units.find(upper);
    if (found == units.end()) {
        logger.warning("Unknown value for " + name + ": " + upper + "; ignoring");
        return base;
    }
    // Starts from a default configuration and sets only the compute units; other settings of base
    // are not carried over.
    MLModelConfiguration chosen;
    chosen.computeUnits = found->second;
    logger.info(name + "=" + upper + " → MLComputeUnits." + std::to_string(static_cast<int>(found->second)));
    return chosen;
}

// MARK: - Loading

void Manager::loadModels(const fs::path &folder) {
    // Held until warm-up ends, compilation included, so readers and processChunk on other threads
    // wait for the whole load.
    const auto lock = writeLock("loadModels");
    logger_.info("Loading Nemotron multilingual CoreML models from " + folder.string() + "...");
    // Nothing of an earlier load may survive into this one: a model the new folder lacks would mix two
    // variants.
    clearLoadedLocked();
    modelDirectory_ = folder;

    const fs::path metadata = folder / "metadata.json";
    if (!platform::existsAt(metadata))
        throw ASRError::processingFailed("metadata.json not found at " + metadata.string() +
                                         ". The multilingual variant requires it for prompt_dictionary and "
                                         "lang_tag_token_ids.");
    config_ = NemotronMultilingualStreamingConfig::load(metadata);
    // The decoder's first step has no earlier token, so the blank id stands in for it.
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
    currentPromptId_ = static_cast<std::int32_t>(config_.defaultPromptId);
    logger_.info("Loaded multilingual config: " + std::to_string(config_.chunkMs) +
                 "ms chunks, vocab=" + std::to_string(config_.vocabSize) + ", " + std::to_string(config_.numPrompts) +
                 " prompts, default=" + std::to_string(config_.defaultPromptId));
    // Two extractors with the same settings: encodeChunkLocked uses the first, and the thread that
    // computes the next chunk uses the second.
    melExtractor_ = std::make_unique<NemotronMelExtractor>(config_.melFeatures);
    prefetchMelExtractor_ = std::make_unique<NemotronMelExtractor>(config_.melFeatures);

    // The check comes after both loading steps because it judges the combination of models, and
    // the frame count is read before the report that prints it.
    loadEncoderLocked(folder);
    loadOptionalModelsLocked(folder);
    validateDecodePathLocked(folder);
    readBatchedJointFramesLocked();
    reportSmartSpeculativeLocked();

    // Built only after the models passed validation. processChunkLocked refuses to run without a
    // tokenizer, so a load that throws earlier leaves a manager that reports notInitialized, not
    // one that decodes with half a variant.
    tokenizer_ =
        std::make_shared<const NemotronMultilingualTokenizer>(folder / "tokenizer.json", config_.langTagTokenIds);
    // Terms given before this load take effect now; a decoder_joint loaded for them gets options below.
    rebuildVocabularyBiasLocked();
    // The order matters: warm-up returns at once when the caches or decoder states are absent, and
    // it passes the batched joint's prediction options. Options in turn need every model to be in
    // its slot.
    resetStatesLocked();
    makeAllPredictionOptionsLocked();
    makeStepBuffersLocked();
    warmupModelsLocked();
    logger_.info("Nemotron multilingual models loaded successfully (" + std::to_string(config_.chunkMs) +
                 "ms chunks).");
}

// The encoder has no optional form: a folder with neither bundle makes locateModelBundle throw.
void Manager::loadEncoderLocked(const fs::path &folder) {
    const fs::path bundle = locateModelBundle(folder, "encoder.mlmodelc", "encoder.mlpackage");
    const auto configuration = computeUnitOverride("SONVALE_ENCODER_CU", *mlConfiguration_, logger_);
    encoder_ = access_.load(bundle, configuration);
    // Declared states mean that the encoder keeps its channel and time caches inside the model
    // state. A set encoderState_ makes encodeChunkLocked use the stateful call and keeps
    // processChunkLocked from computing the next chunk ahead.
    if (!encoder_->modelDescription().stateDescriptionsByName.empty()) {
        encoderState_ = encoder_->makeState();
        logger_.info("Loaded stateful encoder (MLState cache) — using ANE-resident cache path");
    }
}

void Manager::loadOptionalModelsLocked(const fs::path &folder) {
    // Taken by position from modelSlots; entry 0 is the encoder, which loadEncoderLocked has
    // already loaded.
    const auto &slots = modelSlots();
    const ModelSlot &decoder = slots[1], &joint = slots[2], &decoderJoint = slots[3], &argmax = slots[4],
                    &noEncProj = slots[5], &batched = slots[6];
    const auto loadIfPresent = [&](const ModelSlot &slot) {
        const std::string stem = slot.name;
        const auto bundle = locateOptionalModelBundle(folder, stem + ".mlmodelc", stem + ".mlpackage");
        if (!bundle)
            return;
        const auto configuration = slot.computeUnitVariable
                                       ? computeUnitOverride(slot.computeUnitVariable, *mlConfiguration_, logger_)
                                       : *mlConfiguration_;
        slotModel(slot) = access_.load(*bundle, configuration);
        if (slot.loadedMessage)
            logger_.info(slot.loadedMessage);
    };
    // The bare pair is loaded whenever it is there, even next to a fused model: the batched joint
    // requires it, and decodeStepLocked can use it for logits when the fused model gives only a
    // token id.
    loadIfPresent(decoder);
    loadIfPresent(joint);
    loadIfPresent(argmax);
    // At most one fused model is loaded here, in the order argmax, noencproj, plain decoder_joint.
    // A folder holding all three loads only decoder_joint_argmax.
    if (!decoderJointArgmax_)
        loadIfPresent(noEncProj);
    if (!decoderJointArgmax_ && !decoderJointNoEncProj_)
        loadIfPresent(decoderJoint);
    loadIfPresent(batched);
}

void Manager::validateDecodePathLocked(const fs::path &folder) const {
    // One fused model is enough, but a bare decoder without its joint, or the reverse, is not:
    // decodeStepLocked needs both in the same step.
    const bool fused = decoderJoint_ || decoderJointArgmax_ || decoderJointNoEncProj_;
    const bool barePair = decoder_ && joint_;
    if (!fused && !barePair)
        throw ASRError::processingFailed("No decode path in " + folder.string() +
                                         ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + "
                                         "joint.mlmodelc.");
    // The speculative path runs the bare decoder beside the batched joint, so a fused model cannot
    // take the place of the pair.
    if (jointNoEncProjBatched_ && !barePair)
        throw ASRError::processingFailed("Smart-spec asset joint_noencproj_batched present but bare decoder/joint "
                                         "missing — K=4 needs both. Either add them or remove the smart-spec asset.");
    if (!jointNoEncProjBatched_ && !decoder_ && !joint_)
        logger_.info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");
}

void Manager::readBatchedJointFramesLocked() {
    if (!jointNoEncProjBatched_)
        return;
    // K is the second dimension of encoder_proj: a declared shape of {1, 4, kProjectedWidth} gives
    // K = 4. When the input, its constraint or a positive second dimension is absent, the default
    // set by clearLoadedLocked stays.
    const auto &inputs = jointNoEncProjBatched_->modelDescription().inputDescriptionsByName;
    const auto found = inputs.find("encoder_proj");
    if (found == inputs.end() || !found->second.multiArrayConstraint)
        return;
    const auto &shape = found->second.multiArrayConstraint->shape;
    if (shape.size() < 2 || shape[1] <= 0)
        return;
    // Every speculative step fills and runs K frames at once; a model description is outside input.
    if (shape[1] > kMaxBatchedJointFrames)
        throw ASRError::processingFailed("joint_noencproj_batched input `encoder_proj` declares " +
                                         std::to_string(shape[1]) + " frames; at most " +
                                         std::to_string(kMaxBatchedJointFrames) + " are supported");
    jointNoEncProjBatchedK_ = shape[1];
    logger_.info("Smart-spec K = " + std::to_string(jointNoEncProjBatchedK_) +
                 " (from joint_noencproj_batched encoder_proj input shape)");
}

// Only logs; the choice itself is made for each chunk in processChunkLocked.
void Manager::reportSmartSpeculativeLocked() const {
    const auto setting = platform::environmentValue("SONVALE_ENABLE_SMART_SPECULATIVE");
    if (setting) {
        const std::string lower = platform::text::lowercased(*setting);
        if (lower == "0" || lower == "false" || lower == "no") {
            logger_.info("Smart-spec: explicitly disabled via SONVALE_ENABLE_SMART_SPECULATIVE=" + *setting);
            return;
        }
    }
    if (!jointNoEncProjBatched_) {
        // The same message is a warning when the variable is set to a value that does not disable
        // the feature, because the path was then asked for explicitly. With the variable unset it
        // is only information.
        const std::string message =
            "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
        if (setting)
            logger_.warning(message);
        else
            logger_.info(message);
        return;
    }
    logger_.info("Smart-spec: enabled (default-on; assets present; K=" + std::to_string(jointNoEncProjBatchedK_) + ")");
}

// An empty slot gets no options, because makePredictionOptions returns nothing for a null model.
// That also replaces options left from an earlier call.
void Manager::makeAllPredictionOptionsLocked() {
    for (const auto &slot : modelSlots())
        slotOptions(slot) = makePredictionOptions(slotModel(slot));
}

void Manager::makeStepBuffersLocked() {
    // An allocation failure gives an empty buffer instead of a failed load; the decode loop then
    // allocates a fresh array where the buffer is absent.
    const auto make = [](std::vector<std::int64_t> shape, MLMultiArrayDataType type) -> std::optional<MLMultiArray> {
        try {
            return MLMultiArray(std::move(shape), type);
        } catch (const std::exception &) {
            return std::nullopt;
        }
    };
    encoderStepBuf_ = make({1, config_.encoderDim, 1}, MLMultiArrayDataType::float32);
    encoderProjStepBuf_ = make({1, 1, kProjectedWidth}, MLMultiArrayDataType::float32);
    if (auto token = make({1, 1}, MLMultiArrayDataType::int32))
        tokenInputBuf_ = std::move(token);
    if (auto length = make({1}, MLMultiArrayDataType::int32)) {
        // Each step feeds exactly one token, so the length is written once here and
        // decodeStepLocked only passes it on.
        length->data<std::int32_t>()[0] = 1;
        tokenLenBuf_ = std::move(length);
    }
}

// MARK: - Prediction options

std::optional<MLPredictionOptions> Manager::makePredictionOptions(const ModelPointer &model) {
    if (!model)
        return std::nullopt;
    // Preallocates arrays for outputs of fixed size, so that repeated predictions can write into
    // the same memory.
    MLPredictionOptions options;
    for (const auto &[name, description] : model->modelDescription().outputDescriptionsByName) {
        // A carried output becomes the input of the next prediction. With a fixed backing, that
        // prediction could overwrite the very array it reads, and a blank step could destroy the
        // state that decodeStepLocked means to keep.
        if (loopbackOutputNames().count(name) || !description.multiArrayConstraint)
            continue;
        const auto &shape = description.multiArrayConstraint->shape;
        // A dimension below 1 is not a usable size, so a shape such as {1, 0, 8} gets no backing.
        bool fixed = true;
        for (const auto dimension : shape)
            fixed = fixed && dimension >= 1;
        if (!fixed)
            continue;
        try {
            options.outputBackings.emplace(name, MLMultiArray(shape, description.multiArrayConstraint->dataType));
        } catch (const std::exception &) {
            // Left without a backing: the prediction makes its own array.
        }
    }
    // No backing at all is reported as no options, and optionsOr then supplies the defaults.
    if (options.outputBackings.empty())
        return std::nullopt;
    return options;
}

// MARK: - Warm-up

// Runs the encoder, one decode path and the batched joint once on dummy inputs; changes no state and
// never fails.
void Manager::warmupModelsLocked() const {
    // Without these the encoder and decoder inputs cannot be built, so warm-up is skipped without
    // an error.
    if (!encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_)
        return;
    try {
        // Uses the shapes of a real chunk, with silent mel frames and the current caches as
        // inputs. The outputs are dropped, so the caches are still those of a fresh stream
        // afterwards.
        auto inputs = std::map<std::string, MLMultiArray>{
            {"mel", filled({1, config_.melFeatures, config_.totalMelFrames}, MLMultiArrayDataType::float32, 0)},
            {"mel_length", filled({1}, MLMultiArrayDataType::int32, static_cast<double>(config_.totalMelFrames))},
            {"cache_channel", *cacheChannel_},
            {"cache_time", *cacheTime_},
            {"cache_len", *cacheLen_},
            {"prompt_id", filled({1}, MLMultiArrayDataType::int32, currentPromptId_)}};
        warmUpEncoderQuietly(encoder_, std::move(inputs));
    } catch (const std::exception &) {
        // The encoder's inputs could not be made; the decode path still warms up.
    }
    // Declared outside the try block so that they outlive it; if one cannot be made, the remaining
    // warm-up is given up.
    std::optional<MLMultiArray> token, tokenLength, frame;
    try {
        token = filled({1, 1}, MLMultiArrayDataType::int32, config_.blankIdx);
        tokenLength = filled({1}, MLMultiArrayDataType::int32, 1);
        frame = filled({1, config_.encoderDim, 1}, MLMultiArrayDataType::float32, 0);
    } catch (const std::exception &) {
        return;
    }
    warmupDecodePathLocked(*token, *tokenLength, *frame);
    warmupBatchedJointLocked();
    logger_.info("Model warm-up complete");
}

void Manager::warmupDecodePathLocked(const MLMultiArray &token, const MLMultiArray &tokenLength,
                                     const MLMultiArray &frame) const {
    // The bare decoder takes only the token and its states, while a fused model also takes the
    // encoder frame in the same call. Hence the shared base and the extended copy.
    const std::map<std::string, MLMultiArray> step{
        {"token", token}, {"token_length", tokenLength}, {"h_in", *hState_}, {"c_in", *cState_}};
    auto fusedStep = step;
    fusedStep.emplace("encoder", frame);
    if (decoderJointArgmax_) {
        predictQuietly(decoderJointArgmax_, fusedStep);
    } else if (decoderJoint_) {
        predictQuietly(decoderJoint_, fusedStep);
    } else if (decoder_ && joint_) {
        predictQuietly(decoder_, step);
        // predictQuietly swallows only errors of the prediction; this block also covers the
        // allocation of the joint's input array.
        try {
            predictQuietly(joint_, {{"encoder", frame},
                                    {"decoder", filled({1, kProjectedWidth, 1}, MLMultiArrayDataType::float32, 0)}});
        } catch (const std::exception &) {
        }
    }
}

void Manager::warmupBatchedJointLocked() const {
    if (!jointNoEncProjBatched_)
        return;
    try {
        // The frame dimension is K, so this depends on readBatchedJointFramesLocked having run for
        // the current model.
        std::map<std::string, MLMultiArray> inputs{
            {"encoder_proj", filled({1, jointNoEncProjBatchedK_, kProjectedWidth}, MLMultiArrayDataType::float32, 0)},
            {"decoder", filled({1, kProjectedWidth, 1}, MLMultiArrayDataType::float32, 0)}};
        predictQuietly(jointNoEncProjBatched_, std::move(inputs),
                       jointNoEncProjBatchedPredictionOptions_.value_or(MLPredictionOptions{}));
    } catch (const std::exception &) {
    }
}

} // namespace sonvale
