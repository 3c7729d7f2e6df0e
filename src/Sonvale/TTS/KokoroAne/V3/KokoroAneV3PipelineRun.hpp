#pragma once

#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3Pipeline.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace sonvale {

// One synthesis of the pipeline, run under its lock: text encoder (bucket or base), durations,
// alignment, prosody, then the decoder bucket with the source generator fed by the harmonic source, or
// the base noise, vocoder and tail models, and the check of the audio.
class KokoroAneV3Pipeline::Run {
public:
    using Arrays = std::map<std::string, platform::ml::MLMultiArray>;

    Run(const KokoroAneV3Pipeline &pipeline, const platform::CancellationToken &cancellation)
        : pipeline_(pipeline), cancellation_(cancellation) {}

    Result synthesize(const std::vector<std::int32_t> &inputIds, const std::vector<float> &style, float speed);

private:
    // Looks the model up, casts each input to the element type the model declares for it, checks for
    // cancellation, predicts and records the time under the key.
    std::unique_ptr<platform::ml::MLFeatureProvider> predict(const std::string &key, Arrays inputs);

    platform::ml::MLMultiArray encodeText(const std::vector<std::int32_t> &inputIds);
    std::vector<float> fastPath(const Arrays &prosody, std::int64_t frames, int bucket,
                                const std::vector<float> &style);
    std::vector<float> basePath(const Arrays &prosody, const std::vector<float> &style);
    std::vector<float> tail(const platform::ml::MLMultiArray &xPre);

    const KokoroAneV3Pipeline &pipeline_;
    const platform::CancellationToken &cancellation_;
    std::map<std::string, double> timings_;
};

} // namespace sonvale
