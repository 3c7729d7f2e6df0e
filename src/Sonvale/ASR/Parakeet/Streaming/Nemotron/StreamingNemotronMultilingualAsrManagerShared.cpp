/*
 * Loads the models, config and tokenizer of one folder into a set that several managers can share,
 * and points a manager at such a set. preloadShared reads the metadata, loads the encoder and the
 * decoder assets it finds, checks that they form a decode path and builds the tokenizer.
 * loadFromShared then takes over the pointers under the write lock and makes the manager's own mel
 * extractors, stream state, prediction options and step buffers. The models are thus held in
 * common, while what changes during a stream stays with its manager.
 */
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/SharedNemotronMultilingualModels.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "platform/ml/Model.hpp"

#include <system_error>

namespace sonvale {

namespace fs = std::filesystem;
using platform::ml::MLModelConfiguration;
using Manager = StreamingNemotronMultilingualAsrManager;

namespace {

// The error_code overload reports no failure by exception, so a path that cannot be examined
// counts as missing and the caller goes on to its next choice.
bool fileExists(const fs::path &path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// The compiled model, else the package compiled afresh; none when the folder has neither.
Manager::ModelPointer loadBundleOrPackage(const Manager::ModelAccess &access, const fs::path &folder,
                                          const std::string &compiledName, const std::string &packageName,
                                          const MLModelConfiguration &configuration, bool *compiled = nullptr) {
    if (fileExists(folder / compiledName))
        return access.load(folder / compiledName, configuration);
    if (!fileExists(folder / packageName))
        return nullptr;
    // Set for a package alone. The flag is left untouched in the other cases, so the caller must
    // start it at false.
    if (compiled)
        *compiled = true;
    return access.load(access.compile(folder / packageName), configuration);
}

// The optional model `stem`, logged as it was found.
Manager::ModelPointer loadOptionalShared(const Manager::ModelAccess &access, const fs::path &folder,
                                         const std::string &stem, const MLModelConfiguration &configuration,
                                         const AppLogger &logger) {
    bool compiled = false;
    auto model = loadBundleOrPackage(access, folder, stem + ".mlmodelc", stem + ".mlpackage", configuration, &compiled);
    if (model)
        logger.info(compiled ? "Compiled + loaded shared " + stem + ".mlpackage"
                             : "Loaded shared " + stem + ".mlmodelc");
    return model;
}

// A decoder without its joint, or the reverse, is no path: with decoder alone and no fused model,
// fused and barePair are both false and the load fails. With decoder_joint_argmax alone, fused is
// true and the set passes.
void validateSharedDecodePath(const SharedNemotronMultilingualModels &set, const fs::path &folder,
                              const AppLogger &logger) {
    const bool fused = set.decoderJoint || set.decoderJointArgmax || set.decoderJointNoEncProj;
    const bool barePair = set.decoder && set.joint;
    if (!fused && !barePair)
        throw ASRError::processingFailed("No decode path in " + folder.string() +
                                         ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + "
                                         "joint.mlmodelc.");
    // The batched joint scores projected frames against the output of a bare decoder, so a fused
    // model cannot stand in for the pair.
    if (set.jointNoEncProjBatched && !barePair)
        throw ASRError::processingFailed("Smart-spec asset joint_noencproj_batched present but bare decoder/joint "
                                         "missing — K=4 needs both. Either add them or remove the smart-spec asset.");
    if (!set.jointNoEncProjBatched && !set.decoder && !set.joint)
        logger.info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");
}

} // namespace

SharedNemotronMultilingualModels
Manager::preloadShared(const fs::path &folder, std::optional<MLModelConfiguration> configuration, ModelAccess access) {
    const AppLogger logger("NemotronMultilingualStreaming");
    access = withDefaults(std::move(access));
    SharedNemotronMultilingualModels set;
    // Held as shared const so that managers using this set read one configuration and cannot alter
    // it through the pointer. base refers into it and stays valid while the set keeps it.
    set.mlConfiguration = std::make_shared<const MLModelConfiguration>(
        configuration
            ? std::move(*configuration)
            : MLModelConfigurationUtils::defaultConfiguration(platform::ml::MLComputeUnits::cpuAndNeuralEngine));
    const auto &base = *set.mlConfiguration;
    logger.info("Preloading shared Nemotron multilingual models from " + folder.string() + "...");

    const fs::path metadata = folder / "metadata.json";
    if (!fileExists(metadata))
        throw ASRError::processingFailed("metadata.json not found at " + metadata.string() + ".");
    set.config = NemotronMultilingualStreamingConfig::load(metadata);
    logger.info("Loaded multilingual config: " + std::to_string(set.config.chunkMs) + "ms chunks, vocab=" +
                std::to_string(set.config.vocabSize) + ", " + std::to_string(set.config.numPrompts) + " prompts");

    set.encoder = loadBundleOrPackage(access, folder, "encoder.mlmodelc", "encoder.mlpackage", base);
    if (!set.encoder)
        throw ASRError::processingFailed("Neither encoder.mlmodelc nor encoder.mlpackage found in " + folder.string());
    // A non-empty state description marks an encoder that keeps state between predictions. This is
    // recorded without making a state, since one state used by several streams would mix their
    // audio.
    if (!set.encoder->modelDescription().stateDescriptionsByName.empty()) {
        logger.info("Encoder has MLState — per-stream state will be allocated on consumer init");
        set.encoderIsStateful = true;
    }

    set.decoder = loadOptionalShared(access, folder, "decoder", base, logger);
    set.joint = loadOptionalShared(access, folder, "joint", base, logger);
    set.decoderJointArgmax = loadOptionalShared(access, folder, "decoder_joint_argmax", base, logger);
    // At most one fused form is loaded, in the order argmax, noencproj, plain. If
    // decoder_joint_argmax and decoder_joint are both in the folder, the second stays unloaded.
    if (!set.decoderJointArgmax)
        set.decoderJointNoEncProj = loadOptionalShared(access, folder, "decoder_joint_noencproj", base, logger);
    if (!set.decoderJointArgmax && !set.decoderJointNoEncProj)
        set.decoderJoint = loadOptionalShared(access, folder, "decoder_joint", base, logger);
    const auto batchedConfiguration = computeUnitOverride("SONVALE_JOINT_BATCHED_CU", base, logger);
    set.jointNoEncProjBatched =
        loadOptionalShared(access, folder, "joint_noencproj_batched", batchedConfiguration, logger);
    validateSharedDecodePath(set, folder, logger);

    // Needs the language tag ids from the config, and comes after the check so that a set without
    // a decode path fails first.
    set.tokenizer =
        std::make_shared<const NemotronMultilingualTokenizer>(folder / "tokenizer.json", set.config.langTagTokenIds);
    logger.info("Shared models preload complete — ready for N consumers");
    return set;
}

void Manager::loadFromShared(const SharedNemotronMultilingualModels &models) {
    const auto lock = writeLock("loadFromShared");
    // Checked before anything is cleared, so a refused set leaves the manager's current models in
    // place. The decode path is not checked here; requireStreamingModelsLocked does that when
    // audio is processed.
    if (!models.encoder || !models.tokenizer || !models.mlConfiguration)
        throw ASRError::notInitialized();
    // Nothing of an earlier load or set may stay: a model the set lacks would mix two variants.
    clearLoadedLocked();
    // The models come from a set and not from a folder of this manager, so
    // loadLogitsStepDecoderForVocabularyLocked will find no directory and load no further decoder.
    modelDirectory_.reset();
    mlConfiguration_ = models.mlConfiguration;
    config_ = models.config;
    currentPromptId_ = static_cast<std::int32_t>(config_.defaultPromptId);
    melExtractor_ = std::make_unique<NemotronMelExtractor>(config_.melFeatures);
    prefetchMelExtractor_ = std::make_unique<NemotronMelExtractor>(config_.melFeatures);

    encoder_ = models.encoder;
    decoder_ = models.decoder;
    joint_ = models.joint;
    decoderJoint_ = models.decoderJoint;
    decoderJointArgmax_ = models.decoderJointArgmax;
    decoderJointNoEncProj_ = models.decoderJointNoEncProj;
    jointNoEncProjBatched_ = models.jointNoEncProjBatched;
    tokenizer_ = models.tokenizer;
    readBatchedJointFramesLocked();

    // These steps follow the assignment of models and config because what they build must fit the
    // new models, not the ones just cleared.
    resetStatesLocked();
    makeAllPredictionOptionsLocked();
    makeStepBuffersLocked();
    logger_.info("Nemotron multilingual manager initialized from shared models (" + std::to_string(config_.chunkMs) +
                 "ms chunks).");
}

std::shared_ptr<const MLModelConfiguration> Manager::sharedConfiguration() const {
    const auto lock = readLock();
    return mlConfiguration_;
}

} // namespace sonvale
