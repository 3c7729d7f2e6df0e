/*
 * Works out which model outputs carry each transformer layer's cache and position counter, so that
 * callers can address them by layer index. One route reads the declared output shapes of a loaded
 * model, sorts the matching names by the number inside them and checks the counts against the
 * expected layers. The other builds a fixed naming scheme without looking at a model. Both fill
 * the same struct, and the presence of the separate value-cache list tells the two layouts apart.
 * A mismatch is thrown as an error whose code is the matching enum value.
 */
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"

#include "platform/ml/Model.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

namespace sonvale {

using platform::ml::MLModelDescription;

namespace {

// Sort key for names without a usable number; as the largest value it puts them after the numbered
// ones.
constexpr std::int64_t kNoIndex = std::numeric_limits<std::int64_t>::max();

const std::vector<std::int64_t> kCacheShape{2, 1, 512, 16, 64};
const std::vector<std::int64_t> kPositionShape{1};
const std::vector<std::int64_t> kHiddenShape{1, 1, 1024};
const std::vector<std::int64_t> kLogitShape{1, 1, 1};

// Accepts the text only if all of it is a number: from_chars stops at the first character it can't
// use, so "12x" ends early and gives none. A leading plus is dropped by hand because from_chars
// rejects it.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "new_cache_<n>" holds keys and values of layer (n - 1) / 2: the converter numbers both halves.
std::optional<std::int64_t> cacheLayerIndex(std::string_view name) {
    constexpr std::string_view prefix = "new_cache_";
    if (!name.starts_with(prefix))
        return std::nullopt;
    std::string_view rest = name.substr(prefix.size());
    // Cuts at the next underscore, so "new_cache_5_x" leaves "5" and gives layer (5 - 1) / 2 = 2.
    // Without an underscore find returns npos and the whole rest is kept.
    rest = rest.substr(0, rest.find('_'));
    const auto number = parseInteger(rest);
    if (!number)
        return std::nullopt;
    return (*number - 1) / 2;
}

template <typename Key> void sortByKey(std::vector<std::string> &names, Key key) {
    std::vector<std::pair<std::int64_t, std::string>> keyed;
    // std::move is only a cast, so key still reads the intact name; the string itself moves when
    // the pair is built.
    for (auto &name : names)
        keyed.emplace_back(key(name).value_or(kNoIndex), std::move(name));
    // Pairs compare by number and then by name, so the result doesn't depend on the order in which
    // the names arrived.
    std::sort(keyed.begin(), keyed.end());
    names.clear();
    for (auto &[index, name] : keyed)
        names.push_back(std::move(name));
}

} // namespace

PocketTtsLayerKeys::DiscoveryError::DiscoveryError(DiscoveryErrorCode kind, std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)) {}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::shapeMismatch(const std::string &modelName,
                                                                                     std::int64_t expectedLayers,
                                                                                     std::int64_t actualCaches) {
    return {DiscoveryErrorCode::shapeMismatch, "PocketTTS layer-key discovery on " + modelName + ": expected " +
                                                   std::to_string(expectedLayers) + " cache outputs, found " +
                                                   std::to_string(actualCaches)};
}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::positionMismatch(const std::string &modelName,
                                                                                        std::int64_t cacheCount,
                                                                                        std::int64_t positionCount) {
    return {DiscoveryErrorCode::positionMismatch, "PocketTTS layer-key discovery on " + modelName + ": " +
                                                      std::to_string(cacheCount) + " cache outputs but " +
                                                      std::to_string(positionCount) + " position outputs"};
}

PocketTtsLayerKeys::DiscoveryError
PocketTtsLayerKeys::DiscoveryError::missingFlowLMOutputs(const std::string &modelName, bool hasTransformer,
                                                         bool hasEos) {
    const auto text = [](bool value) { return value ? std::string("true") : std::string("false"); };
    return {DiscoveryErrorCode::missingFlowLMOutputs,
            "PocketTTS " + modelName + " missing flowlm outputs (transformer=" + text(hasTransformer) +
                ", eos=" + text(hasEos) + ")"};
}

// Walks back from the end over ASCII digits: "new_position12" gives 12, while "step3_out" gives
// none because its digits are not last.
std::optional<std::int64_t> PocketTtsLayerKeys::trailingNumber(std::string_view name) {
    std::size_t start = name.size();
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9')
        --start;
    if (start == name.size())
        return std::nullopt;
    return parseInteger(name.substr(start));
}

// Sorts outputs into roles by exact shape alone, then uses the names only for ordering. Outputs
// that are not arrays or have another shape are ignored, and for the hidden state and the logit
// the first match met is kept.
PocketTtsLayerKeys PocketTtsLayerKeys::discover(const platform::ml::Model &model, ModelKind kind,
                                                std::int64_t expectedLayers, const std::string &modelName) {
    std::vector<std::string> caches, positions;
    std::optional<std::string> hidden, logit;
    for (const auto &[name, description] : model.modelDescription().outputDescriptionsByName) {
        if (!description.multiArrayConstraint)
            continue;
        const auto &shape = description.multiArrayConstraint->shape;
        if (shape == kCacheShape)
            caches.push_back(name);
        else if (shape == kPositionShape)
            positions.push_back(name);
        else if (shape == kHiddenShape && !hidden)
            hidden = name;
        else if (shape == kLogitShape && !logit)
            logit = name;
    }
    sortByKey(caches, [](const std::string &name) { return cacheLayerIndex(name); });
    sortByKey(positions, [](const std::string &name) { return trailingNumber(name); });
    // Clamped before the cast, since a negative count would become a huge unsigned one. The
    // separate test below still rejects it, even for a model without cache outputs.
    const auto expected = static_cast<std::size_t>(std::max<std::int64_t>(expectedLayers, 0));
    if (expectedLayers < 0 || caches.size() != expected)
        throw DiscoveryError::shapeMismatch(modelName, expectedLayers, static_cast<std::int64_t>(caches.size()));
    // The cache count is known to equal expectedLayers by now, so that number can stand for it in
    // the error.
    if (positions.size() != expected)
        throw DiscoveryError::positionMismatch(modelName, expectedLayers, static_cast<std::int64_t>(positions.size()));
    PocketTtsLayerKeys keys{std::move(caches), std::nullopt, std::move(positions), std::nullopt, std::nullopt};
    // A conditioner may lack both outputs, and if it has them they are not reported.
    if (kind == ModelKind::flowLM) {
        if (!hidden || !logit)
            throw DiscoveryError::missingFlowLMOutputs(modelName, hidden.has_value(), logit.has_value());
        keys.transformerOut = std::move(hidden);
        keys.eosLogit = std::move(logit);
    }
    return keys;
}

PocketTtsLayerKeys PocketTtsLayerKeys::aneKeys(std::int64_t layers, ModelKind kind) {
    PocketTtsLayerKeys keys;
    // Engaged before the loop because push_back needs the vector, and so that zero layers still
    // count as the split layout.
    keys.vCacheKeys.emplace();
    for (std::int64_t i = 0; i < layers; ++i) {
        keys.cacheKeys.push_back("new_k_cache" + std::to_string(i));
        keys.vCacheKeys->push_back("new_v_cache" + std::to_string(i));
        keys.positionKeys.push_back("new_position" + std::to_string(i));
    }
    if (kind == ModelKind::flowLM) {
        keys.transformerOut = "transformer_out";
        keys.eosLogit = "is_eos";
    }
    return keys;
}

} // namespace sonvale
