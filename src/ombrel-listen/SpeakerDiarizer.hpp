#pragma once

#include "Sonvale/Diarizer/Core/TimedSpeakerSegment.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace ombrel {

// What the listener needs of the speech package's offline diarizer. A new one is made for every
// diarization and used from one thread.
class SpeakerDiarizer {
public:
    virtual ~SpeakerDiarizer() = default;

    // Makes the models ready in the package's default model store, downloading them when missing.
    virtual void prepareModels() = 0;
    // The speaker turns of the audio file in the diarizer's order; called only after prepareModels().
    virtual std::vector<sonvale::TimedSpeakerSegment> process(const std::filesystem::path &audio) = 0;
};

using SpeakerDiarizerFactory = std::function<std::unique_ptr<SpeakerDiarizer>()>;

// A new offline diarizer with listenerDiarizerConfig().
std::unique_ptr<SpeakerDiarizer> makeOfflineDiarizer();

} // namespace ombrel
