/*
 * Fills the shared model set through a loader passed in by the caller, and runs its encoder. load
 * chooses the compute units and stores the models, so it must succeed in loading the encoder
 * before encode is called. encode checks the raw output, then uses validFrames to turn the
 * reported length into a usable frame count.
 */
#include "Sonvale/ASR/Parakeet/Unified/UnifiedModels.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedEncoderFeatureProvider.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <cmath>

namespace sonvale {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;
namespace names = ModelNames::ParakeetUnified;

// Only int8 combined with `all` is replaced; int8 with cpuOnly, or fp16 with anything, passes
// through. Other settings in `given` are not carried into the replacement.
MLModelConfiguration UnifiedModels::encoderConfiguration(UnifiedEncoderPrecision precision,
                                                         const MLModelConfiguration &given) {
    if (precision == UnifiedEncoderPrecision::int8 && given.computeUnits == MLComputeUnits::all)
        return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
    return given;
}

UnifiedModels::Encoded UnifiedModels::encode(platform::ml::MLMultiArray mel,
                                             platform::ml::MLMultiArray melLength) const {
    const auto output = encoder->prediction(UnifiedEncoderFeatureProvider(std::move(mel), std::move(melLength)));
    auto encoded = output->multiArray("encoder");
    const auto encodedLength = output->multiArray("encoder_length");
    // validFrames relies on these checks when it reads shape()[2] and value(0).
    if (!encoded || !encodedLength || encoded->rank() != 3 || encodedLength->count() < 1)
        throw ASRError::processingFailed("Unified encoder failed to produce output");
    // Counted before `encoded` is moved into the result.
    const std::int64_t valid = validFrames(*encoded, *encodedLength);
    return {std::move(*encoded), valid};
}

std::int64_t UnifiedModels::validFrames(const platform::ml::MLMultiArray &encoded,
                                        const platform::ml::MLMultiArray &encodedLength) {
    const double length = encodedLength.value(0);
    const auto frames = static_cast<double>(encoded.shape()[2]);
    // With 100 frames, a length of 130 gives 100, -3 gives 0 and 42.7 gives 42. The finite test
    // guards the cast, because converting NaN to an integer is undefined.
    return std::isfinite(length) ? static_cast<std::int64_t>(std::clamp(length, 0.0, frames)) : 0;
}

UnifiedModels::ModelPointer UnifiedModels::loadWithRuntime(const fs::path &bundle,
                                                           const MLModelConfiguration &configuration) {
    return platform::ml::MLModel::load(bundle, configuration);
}

void UnifiedModels::load(const fs::path &folder, const std::string &encoderFile, UnifiedEncoderPrecision precision,
                         const MLModelConfiguration &configuration, const ModelLoader &loader,
                         const AppLogger &logger) {
    // Only the compute units differ in this copy, so the caller's other settings still reach the
    // decoder and the joint.
    MLModelConfiguration cpuOnly = configuration;
    cpuOnly.computeUnits = MLComputeUnits::cpuOnly;
    try {
        encoder = loader(folder / encoderFile, encoderConfiguration(precision, configuration));
    } catch (const std::exception &error) {
        if (precision == UnifiedEncoderPrecision::int8)
            logger.error("int8 unified encoder failed to load. On some A-series chips (A16 verified) it cannot "
                         "build an execution plan on any compute unit even from an intact download — retry with "
                         "encoderPrecision: .fp16 (issue #828). Underlying error: " +
                         std::string(error.what()));
        // Rethrows the original exception with its type intact; the log entry is an addition, not
        // a replacement.
        throw;
    }
    decoder = loader(folder / std::string(names::decoderFile), cpuOnly);
    jointDecision = loader(folder / std::string(names::jointDecisionFile), cpuOnly);
    tokenizer = std::make_shared<const Tokenizer>(folder / std::string(names::vocab));
}

// Drops this struct's references; a model that is also held elsewhere lives on until its last
// owner lets go.
void UnifiedModels::clear() noexcept {
    encoder.reset();
    decoder.reset();
    jointDecision.reset();
    tokenizer.reset();
}

} // namespace sonvale
