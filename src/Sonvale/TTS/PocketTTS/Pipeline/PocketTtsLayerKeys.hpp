#pragma once

#include "platform/core/Error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

namespace platform::ml {
class Model;
}

// The output names under which a conditioner or flow language model returns its per-layer key-value
// caches and position counters (and, for the flow model, its hidden state and end-of-speech logit).
// The converter picks those names anew for every build, so the graphics-processor models are read by
// their declared output shapes; the neural-engine models follow a fixed naming scheme.
struct PocketTtsLayerKeys {
    enum class ModelKind { conditioner, flowLM };

    enum class DiscoveryErrorCode { shapeMismatch, positionMismatch, missingFlowLMOutputs };

    class DiscoveryError : public platform::Error {
    public:
        static constexpr const char *errorDomain = "Sonvale.PocketTtsLayerKeys.DiscoveryError";

        static DiscoveryError shapeMismatch(const std::string &modelName, std::int64_t expectedLayers,
                                            std::int64_t actualCaches);
        static DiscoveryError positionMismatch(const std::string &modelName, std::int64_t cacheCount,
                                               std::int64_t positionCount);
        static DiscoveryError missingFlowLMOutputs(const std::string &modelName, bool hasTransformer, bool hasEos);

        DiscoveryErrorCode kind() const noexcept { return static_cast<DiscoveryErrorCode>(code()); }

    private:
        DiscoveryError(DiscoveryErrorCode kind, std::string description);
    };

    // Index = layer. Joined layout: [2, 1, 512, 16, 64] keys and values; split layout: the keys.
    std::vector<std::string> cacheKeys;
    // Split layout only: the value caches. Its presence selects the split layout.
    std::optional<std::vector<std::string>> vCacheKeys;
    std::vector<std::string> positionKeys;
    std::optional<std::string> transformerOut;
    std::optional<std::string> eosLogit;

    bool operator==(const PocketTtsLayerKeys &) const = default;

    // Keys found by the declared output shapes; `vCacheKeys` stays absent. Caches sort by the layer of
    // their "new_cache_<n>" name, positions by their trailing number, ties and unnumbered names by name.
    static PocketTtsLayerKeys discover(const platform::ml::Model &model, ModelKind kind, std::int64_t expectedLayers,
                                       const std::string &modelName);
    // The fixed names of the neural-engine models: "new_k_cache<i>", "new_v_cache<i>", "new_position<i>".
    static PocketTtsLayerKeys aneKeys(std::int64_t layers, ModelKind kind);
    // The value of the name's trailing run of digits; none without one or when it overflows.
    static std::optional<std::int64_t> trailingNumber(std::string_view name);
};

} // namespace sonvale
