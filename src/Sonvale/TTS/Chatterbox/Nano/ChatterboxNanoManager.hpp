#pragma once

#include "Sonvale/ChatterboxNanoOutputCapacity.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "Sonvale/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"
#include "platform/core/CancellationToken.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sonvale {

struct ChatterboxNanoModels;

// The Chatterbox Nano engine's entry point: an output capacity fixed at creation, the model set loaded on
// the first `initialize` or `synthesize` and kept, one synthesizer per request and one timing line per
// successful synthesis. The lock guards only the model set, never a prediction, so calls run side by
// side, each with its own decode state and generator.
class ChatterboxNanoManager {
public:
    struct Audio {
        std::vector<float> samples;
        std::int64_t sampleRate = 24000;
    };
    using Loader = std::function<ChatterboxNanoModels(ChatterboxNanoOutputCapacity, const DownloadProgressHandler &,
                                                      const platform::CancellationToken &)>;

    // Loads from the synthesis cache's "Models" folder unless another loader is given; `cacheLayout`, when
    // given, replaces what the capacity's models are converted for.
    explicit ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity, Loader loader = {},
                                   std::optional<ChatterboxCacheLayout> cacheLayout = std::nullopt);
    ~ChatterboxNanoManager();
    ChatterboxNanoManager(const ChatterboxNanoManager &) = delete;
    ChatterboxNanoManager &operator=(const ChatterboxNanoManager &) = delete;

    ChatterboxNanoOutputCapacity outputCapacity() const noexcept { return outputCapacity_; }

    // Loads the model set unless it is loaded; a failed load leaves the manager without one.
    void initialize(const DownloadProgressHandler &progressHandler = {},
                    const platform::CancellationToken &cancellation = {});
    bool isLoaded() const;

    // The text as 24 kHz samples; every setting is passed on as given. Text that is not UTF-8 is refused
    // (ChatterboxError::invalidUtf8Text) before the models load.
    Audio synthesize(const std::string &text, float temperature, std::int64_t topK, float topP, float repetitionPenalty,
                     std::uint64_t seed, const platform::CancellationToken &cancellation = {});

private:
    ChatterboxNanoOutputCapacity outputCapacity_;
    Loader loader_;
    std::optional<ChatterboxCacheLayout> cacheLayout_;
    mutable std::mutex mutex_;
    std::shared_ptr<const ChatterboxNanoModels> models_;

    std::shared_ptr<const ChatterboxNanoModels> models() const;
};

} // namespace sonvale
