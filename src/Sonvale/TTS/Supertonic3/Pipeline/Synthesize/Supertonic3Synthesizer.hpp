#pragma once

#include "Sonvale/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "Sonvale/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"
#include "platform/core/CancellationToken.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

class Supertonic3ModelStore;
struct Supertonic3VoiceStyle;

// Turns one text chunk into speech at the configuration's sample rate: duration predictor, text encoder,
// the vector estimator once per flow-matching step (each step's output is the next step's input), and the
// vocoder. The starting latent is Gaussian noise sized by the predicted duration; a bucketed estimator
// gets it padded with silent frames, and only the true frames reach the vocoder. Keeps nothing between
// calls.
class Supertonic3Synthesizer {
public:
    struct Result {
        std::vector<float> samples;
        float duration = 0; // seconds, as predicted after the speed scaling
    };

    // Without a uniform source the noise comes from the system's random source, so no two calls give the
    // same audio.
    Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store, Supertonic3UnicodeProcessor processor,
                           Supertonic3LatentSampler::UniformSource uniform = {});
    ~Supertonic3Synthesizer();

    // The speed is floored at 0.05 and each predicted duration, divided by it, at 0.05 s. A negative
    // step count or a speed that is not finite or above 4 is Supertonic3Error::invalidSetting before any
    // model runs. A duration that is not finite or asks for more than ten minutes of audio is
    // inferenceFailed of stage "duration_predictor": nothing is allocated for it. Audio with a NaN or an
    // infinity is inferenceFailed of stage "vocoder", never a result. Stage failures name their stage; a
    // missing model is notInitialized.
    // The settings' own check, also run by the manager before its first chunk.
    static void checkSettings(int totalSteps, float speed);
    Result infer(std::string_view text, const std::string &language, const Supertonic3VoiceStyle &style, int totalSteps,
                 float speed, const platform::CancellationToken &cancellation = {}) const;

private:
    std::shared_ptr<Supertonic3ModelStore> store_;
    Supertonic3UnicodeProcessor processor_;
    Supertonic3LatentSampler::UniformSource uniform_;
};

} // namespace sonvale
