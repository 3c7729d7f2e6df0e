#pragma once

#include <cstdint>
#include <vector>

namespace sonvale {

// One synthesized span: mono 48 kHz samples with the frame counts the span planning needs.
struct LuxTtsSynthesisResult {
    std::vector<float> samples;
    int sampleRate = 48000;
    std::int64_t promptFrames = 0;
    std::int64_t generatedFrames = 0;
    // promptFrames + generatedFrames.
    std::int64_t featuresLength = 0;
    // Filled by the manager; 0 from the synthesizer.
    int redraws = 0;
    int residualPauses = 0;
};

} // namespace sonvale
