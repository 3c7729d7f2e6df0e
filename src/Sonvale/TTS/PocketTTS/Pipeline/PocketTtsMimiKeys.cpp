/*
 * Pairs the decoder's streaming-state inputs with the outputs that return their next values, and
 * picks out the audio output. Discovery reads only the model's description: it first fixes the
 * audio output, then collects the state shapes, then matches the remaining outputs by equal name
 * or by shape. The shape matching depends on two fixed orders, the canonical list for inputs and
 * the trailing number for outputs, so a change to either can pair states wrongly without an error.
 */
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.hpp"

#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <optional>
#include <utility>

namespace sonvale {

namespace {

const std::vector<std::int64_t> kAudioShape{1, 1, 1920};

// Formats a shape for error texts: {1, 512} becomes "[1, 512]" and an empty shape "[]".
std::string shapeText(const std::vector<std::int64_t> &shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// Compares the trailing numbers as integers, so "var_9" comes before "var_10", which plain string
// order would reverse. Names without a number go last, and equal numbers fall back to the name.
void sortByTrailingNumber(std::vector<std::string> &names) {
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        constexpr auto none = std::numeric_limits<std::int64_t>::max();
        const auto left = PocketTtsLayerKeys::trailingNumber(a).value_or(none);
        const auto right = PocketTtsLayerKeys::trailingNumber(b).value_or(none);
        return left != right ? left < right : a < b;
    });
}

} // namespace

// The order is part of the matching: inputs of equal shape take their outputs in this sequence. A
// state input that is not listed here gets no entry in stateMapping.
const std::array<std::string_view, 24> PocketTtsMimiKeys::canonicalStateOrder{
    "upsample_partial", "attn0_cache",      "attn0_offset",    "attn1_cache",      "attn1_offset",
    "conv0_prev",       "conv0_first",      "convtr0_partial", "res0_conv0_prev",  "res0_conv0_first",
    "res0_conv1_prev",  "res0_conv1_first", "convtr1_partial", "res1_conv0_prev",  "res1_conv0_first",
    "res1_conv1_prev",  "res1_conv1_first", "convtr2_partial", "res2_conv0_prev",  "res2_conv0_first",
    "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev", "conv_final_first",
};

PocketTtsMimiKeys::DiscoveryError::DiscoveryError(DiscoveryErrorCode kind, std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)) {}

PocketTtsMimiKeys::DiscoveryError
PocketTtsMimiKeys::DiscoveryError::unmatchedStateInput(const std::string &name,
                                                       const std::vector<std::int64_t> &shape) {
    return {DiscoveryErrorCode::unmatchedStateInput,
            "PocketTTS Mimi decoder: no output of shape " + shapeText(shape) + " for state input '" + name + "'"};
}

PocketTtsMimiKeys::DiscoveryError PocketTtsMimiKeys::DiscoveryError::missingAudioOutput() {
    return {DiscoveryErrorCode::missingAudioOutput, "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output"};
}

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const platform::ml::Model &model) {
    const auto &description = model.modelDescription();
    PocketTtsMimiKeys keys;
    // Declared order first, so that "the first audio-shaped output" is a stable choice.
    std::vector<std::string> outputNames = description.outputNames;
    // Adds outputs that have a description but are absent from the declared list, so they can
    // still be found as audio, after the declared ones.
    for (const auto &[name, output] : description.outputDescriptionsByName)
        if (std::find(outputNames.begin(), outputNames.end(), name) == outputNames.end())
            outputNames.push_back(name);
    for (const auto &name : outputNames) {
        const auto &output = description.outputDescriptionsByName.at(name);
        if (output.multiArrayConstraint && output.multiArrayConstraint->shape == kAudioShape) {
            keys.audioOutput = name;
            break;
        }
    }
    if (keys.audioOutput.empty())
        throw DiscoveryError::missingAudioOutput();

    // "latent" is left out because the caller supplies it anew for each frame instead of carrying
    // it over.
    for (const auto &[name, input] : description.inputDescriptionsByName)
        if (name != "latent" && input.multiArrayConstraint)
            keys.stateShapes.emplace(name, input.multiArrayConstraint->shape);

    std::map<std::string, std::string> directPartners;
    std::map<std::vector<std::int64_t>, std::vector<std::string>> byShape;
    for (const auto &[name, output] : description.outputDescriptionsByName) {
        if (name == keys.audioOutput)
            continue;
        // An output that shares a state input's name is kept out of the shape groups, so it can't
        // be handed to another input.
        if (keys.stateShapes.count(name))
            directPartners.emplace(name, name);
        else if (output.multiArrayConstraint)
            byShape[output.multiArrayConstraint->shape].push_back(name);
    }
    std::map<std::vector<std::int64_t>, std::deque<std::string>> queues;
    for (auto &[shape, names] : byShape) {
        sortByTrailingNumber(names);
        queues.emplace(shape, std::deque<std::string>(names.begin(), names.end()));
    }

    // Say conv0_first and res0_conv0_first both have shape [1], and the outputs of that shape are
    // "var_12" and "var_7". The sorted queue is var_7, var_12, so conv0_first takes var_7 and
    // res0_conv0_first takes var_12.
    for (const std::string_view canonical : canonicalStateOrder) {
        const std::string name(canonical);
        const auto shape = keys.stateShapes.find(name);
        // A listed state that the model doesn't declare is skipped, not treated as an error.
        if (shape == keys.stateShapes.end())
            continue;
        if (directPartners.count(name)) {
            keys.stateMapping.push_back({name, name});
            continue;
        }
        const auto queue = queues.find(shape->second);
        if (queue == queues.end() || queue->second.empty())
            throw DiscoveryError::unmatchedStateInput(name, shape->second);
        keys.stateMapping.push_back({name, queue->second.front()});
        // Removing the taken output ensures that no two inputs share one. Outputs left in the
        // queues at the end are ignored.
        queue->second.pop_front();
    }
    return keys;
}

} // namespace sonvale
