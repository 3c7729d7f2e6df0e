#pragma once

#include "platform/core/Error.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

namespace platform::ml {
class Model;
}

// The Mimi decoder's audio output and, for each of its streaming-state inputs, the output that carries
// that state's next value. The converter renames outputs freely, so a state pairs with the output of
// its own name, else with an output of its declared shape: among inputs of one shape the first in the
// canonical order takes the output with the smallest trailing number.
struct PocketTtsMimiKeys {
    struct StatePair {
        std::string input;
        std::string output;
        bool operator==(const StatePair &) const = default;
    };

    enum class DiscoveryErrorCode { unmatchedStateInput, missingAudioOutput };

    class DiscoveryError : public platform::Error {
    public:
        static constexpr const char *errorDomain = "Sonvale.PocketTtsMimiKeys.DiscoveryError";

        static DiscoveryError unmatchedStateInput(const std::string &name, const std::vector<std::int64_t> &shape);
        static DiscoveryError missingAudioOutput();

        DiscoveryErrorCode kind() const noexcept { return static_cast<DiscoveryErrorCode>(code()); }

    private:
        DiscoveryError(DiscoveryErrorCode kind, std::string description);
    };

    static const std::array<std::string_view, 24> canonicalStateOrder;

    // The [1, 1, 1920] output.
    std::string audioOutput;
    // In canonical order.
    std::vector<StatePair> stateMapping;
    // Every array input but "latent", with its declared shape.
    std::map<std::string, std::vector<std::int64_t>> stateShapes;

    bool operator==(const PocketTtsMimiKeys &) const = default;

    static PocketTtsMimiKeys discover(const platform::ml::Model &model);
};

} // namespace sonvale
