#pragma once

#include "platform/core/CancellationToken.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sonvale {

class StyleTTS2ModelStore;

// Turns one sequence of StyleTTS2 token ids and the log-mel of a reference recording into 24 kHz speech:
// text encoder, BERT, reference encoder, diffusion sampler, duration predictor, pitch/energy/harmonic
// source, decoder front and vocoder, with the style blend, alignment and one-frame shift between them.
// Keeps nothing between calls, so calls may overlap.
//
// Stage inputs: token ids, lengths and masks are 32-bit integers, everything else 32-bit floats. The
// length-dependent BERT and sampler stages take the ids filled up to 57 or the token bucket; the others
// take the true token and frame counts.
class StyleTTS2Synthesizer {
public:
    explicit StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store);
    ~StyleTTS2Synthesizer();

    // `referenceMel` holds 80 × `referenceMelFrames` values row by row; seed 0 selects the noise source's
    // fixed default. Returns the waveform without its last 50 samples. Stage failures are StyleTTS2Error
    // naming the stage; broken preconditions (no ids, a mel of the wrong size, stage outputs whose sizes
    // do not fit) are StyleTTS2Error::invalidTensorShape.
    // Refuses a style weight outside 0..1 (NaN and the infinities included) with invalidSetting naming it.
    static void checkStyleWeights(float alpha, float beta);

    std::vector<float> synthesize(std::span<const std::int32_t> tokenIds, std::span<const float> referenceMel,
                                  std::int64_t referenceMelFrames, float alpha, float beta, std::uint64_t noiseSeed,
                                  const platform::CancellationToken &cancellation = {}) const;

private:
    std::shared_ptr<StyleTTS2ModelStore> store_;
};

} // namespace sonvale
