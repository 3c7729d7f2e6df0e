#pragma once

#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "Sonvale/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "platform/core/CancellationToken.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sonvale {

struct NeuTtsModels;

// The NeuTTS engine's entry point: the model set loaded on the first `initialize` or `synthesize` and
// kept, one synthesizer per request and one timing line per successful synthesis. The lock guards only
// the model set, never a prediction, so calls run side by side, each with its own decode state and
// generator. Two first calls may both load; the last load is kept.
class NeuTtsManager {
public:
    struct Audio {
        std::vector<float> samples;
        std::int64_t sampleRate = 24000;
    };
    using Loader = std::function<NeuTtsModels(const DownloadProgressHandler &, const platform::CancellationToken &)>;

    // Loads from the synthesis cache's "Models" folder unless another loader is given; `cacheLayout`
    // replaces what the decode state is seeded with (tests and stand-ins of other sizes).
    explicit NeuTtsManager(Loader loader = {}, NeuTtsSynthesizer::CacheLayout cacheLayout = {});
    ~NeuTtsManager();
    NeuTtsManager(const NeuTtsManager &) = delete;
    NeuTtsManager &operator=(const NeuTtsManager &) = delete;

    // Loads the model set unless it is loaded ("NeuTTS-2E models ready"); a failed load leaves the
    // manager without one and the next call tries again.
    void initialize(const DownloadProgressHandler &progressHandler = {},
                    const platform::CancellationToken &cancellation = {});
    bool isLoaded() const;

    // The text as 24 kHz samples; every setting is passed on as given (NeuTtsConstants holds the
    // recommended ones). Errors of loading and synthesis pass unchanged; a failure logs no timing line.
    Audio synthesize(const std::string &text, const std::string &speaker, const std::string &emotion, float temperature,
                     std::int64_t topK, std::uint64_t seed, const platform::CancellationToken &cancellation = {});

    // "Synthesized <s>s (<codes> codes): prefill <ms>ms, decode <ms>ms/token, codec <ms>ms"
    static std::string timingLine(std::int64_t sampleCount, const NeuTtsSynthesizer::Result &result);

private:
    Loader loader_;
    NeuTtsSynthesizer::CacheLayout cacheLayout_;
    mutable std::mutex mutex_;
    std::shared_ptr<const NeuTtsModels> models_;

    std::shared_ptr<const NeuTtsModels> models() const;
};

} // namespace sonvale
