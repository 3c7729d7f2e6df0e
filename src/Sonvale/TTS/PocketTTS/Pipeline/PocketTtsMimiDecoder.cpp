// The Mimi streaming decoder: one latent in, one 80 ms frame out, its context carried as state tensors.
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/core/RegularFile.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

namespace sonvale {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// The file's bytes when it is a regular file exactly `bytes` long; anything else leaves the state at zeros.
std::optional<std::string> readExactly(const std::filesystem::path &file, std::size_t bytes) {
    // A file of another size gives none, as do read errors other than the one singled out below.
    try {
        auto data = ::platform::readRegularFile(file, bytes);
        if (data.size() == bytes)
            return data;
    } catch (const ::platform::FileReadError &error) {
        // A file that exists but can't be read is an error, so a real read problem is not mistaken
        // for a state that ships without initial values.
        if (error.reason() == ::platform::FileReadError::Reason::unreadable && std::filesystem::exists(file))
            throw PocketTTSError::processingFailed("cannot read Mimi initial state " + file.string());
    }
    return std::nullopt;
}

} // namespace

// Builds the state for the start of a stream: one float32 tensor per entry of stateShapes, filled
// from "<name>.bin" under constants_bin/mimi_init_state when that file fits. Pass the same keys to
// runMimiDecoder, which looks the tensors up by these input names.
PocketTtsSynthesizer::MimiState PocketTtsSynthesizer::loadMimiInitialState(const std::filesystem::path &languageRoot,
                                                                           const PocketTtsMimiKeys &mimiKeys) {
    const std::filesystem::path folder = languageRoot / "constants_bin" / "mimi_init_state";
    MimiState state;
    for (const auto &[name, shape] : mimiKeys.stateShapes) {
        MLMultiArray array(shape, MLMultiArrayDataType::float32);
        if (array.count() > 0) {
            // The size must match the shape exactly: a [1, 8] tensor needs 8 * 4 = 32 bytes.
            const auto bytes = static_cast<std::size_t>(array.count()) * sizeof(float);
            if (const auto data = readExactly(folder / (name + ".bin"), bytes))
                std::copy(data->begin(), data->end(), static_cast<char *>(array.dataPointer()));
        }
        // Stored even when empty or without a file, because runMimiDecoder throws for a mapped
        // input that has no tensor.
        state.tensors.insert_or_assign(name, array);
    }
    return state;
}

// Decodes one frame and advances the state in place. Each call feeds on the tensors the previous
// one stored, so frames of a stream must go through in order and with the same state object.
std::vector<float> PocketTtsSynthesizer::runMimiDecoder(std::span<const float> latent, MimiState &state,
                                                        const platform::ml::Model &model,
                                                        const PocketTtsMimiKeys &mimiKeys) {
    constexpr auto latentDim = static_cast<std::size_t>(PocketTtsConstants::latentDim);
    // A short latent is refused before the model runs; values beyond latentDim are accepted and
    // ignored.
    if (latent.size() < latentDim) {
        throw PocketTTSError::processingFailed("Mimi latent has " + std::to_string(latent.size()) +
                                               " values, expected " + std::to_string(latentDim));
    }
    MLMultiArray latentArray({1, PocketTtsConstants::latentDim}, MLMultiArrayDataType::float32);
    latentArray.assignFloats(latent.first(latentDim));
    Inputs inputs{{"latent", latentArray}};
    for (const auto &pair : mimiKeys.stateMapping) {
        const auto tensor = state.tensors.find(pair.input);
        if (tensor == state.tensors.end())
            throw PocketTTSError::processingFailed("Mimi state missing tensor '" + pair.input + "'");
        inputs[pair.input] = tensor->second;
    }
    const auto outputs = model.prediction(platform::ml::MLDictionaryFeatureProvider(inputs));
    const auto audio = outputs->multiArray(mimiKeys.audioOutput);
    if (!audio)
        throw PocketTTSError::processingFailed("Missing Mimi audio output");
    // The samples are read before the state is touched, so a missing audio output leaves the state
    // at the previous frame.
    std::vector<float> samples = readOutputFloats(*audio, PocketTtsConstants::samplesPerFrame, mimiKeys.audioOutput);
    for (const auto &pair : mimiKeys.stateMapping) {
        const auto next = outputs->multiArray(pair.output);
        if (!next) {
            throw PocketTTSError::processingFailed("Missing Mimi state output: " + pair.output + " (for " + pair.input +
                                                   ")");
        }
        // Filed under the input's name, not the output's, since the next call looks it up by
        // input. The entry already exists, so it has to be overwritten; a plain emplace would keep
        // the old frame's tensor.
        state.tensors.insert_or_assign(pair.input, *next);
    }
    return samples;
}

} // namespace sonvale
