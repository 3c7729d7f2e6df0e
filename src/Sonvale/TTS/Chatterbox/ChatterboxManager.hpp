#pragma once

#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "Sonvale/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"
#include "platform/core/CancellationToken.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sonvale {

struct ChatterboxModels;

// The multilingual Chatterbox engine's entry point: loads the model set on the first `initialize` or
// `synthesize`, keeps it, and speaks each text with a synthesizer of its own, logging one timing line
// per synthesis. The lock guards only the model set, never a prediction, so calls run side by side,
// each with its own decode state and generator.
class ChatterboxManager {
public:
    struct Audio {
        std::vector<float> samples;
        int sampleRate = 24000;
    };
    // What the timing line reports of one synthesis.
    struct Timings {
        std::int64_t sampleCount = 0;
        std::int64_t speechTokens = 0;
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        std::int64_t decodeSteps = 0;
        double flowSeconds = 0;
        double vocoderSeconds = 0;
    };
    using Loader =
        std::function<ChatterboxModels(const DownloadProgressHandler &, const platform::CancellationToken &)>;

    // Loads from the synthesis cache's "Models" folder unless another loader is given; `cacheLayout` is
    // what the loaded prefill hands to the decode model.
    explicit ChatterboxManager(Loader loader = {}, ChatterboxSynthesizer::CacheLayout cacheLayout = {});
    ~ChatterboxManager();
    ChatterboxManager(const ChatterboxManager &) = delete;
    ChatterboxManager &operator=(const ChatterboxManager &) = delete;

    // Loads the model set unless it is loaded; a failed load leaves the manager without one.
    void initialize(const DownloadProgressHandler &progressHandler = {},
                    const platform::CancellationToken &cancellation = {});
    bool isLoaded() const;

    // The text in `language` (any letter case) as 24 kHz samples; every setting is passed on as given.
    // Text that is not UTF-8 is refused (ChatterboxError::invalidUtf8Text) before the models load.
    Audio synthesize(const std::string &text, const std::string &language, float cfgWeight, float temperature,
                     float repetitionPenalty, float minP, float topP, std::uint64_t seed,
                     const platform::CancellationToken &cancellation = {});

    // "Synthesized 2.00s (50 tokens): prefill 12ms, decode 3.4ms/token, flow 80ms, vocoder 150ms".
    static std::string timingLine(const Timings &timings);

private:
    Loader loader_;
    ChatterboxSynthesizer::CacheLayout cacheLayout_;
    mutable std::mutex mutex_;
    std::shared_ptr<const ChatterboxModels> models_;

    std::shared_ptr<const ChatterboxModels> models() const;
};

} // namespace sonvale
