#include "ombrel-listen/SpeakerDiarizer.hpp"

#include "ombrel-listen/UnavailableError.hpp"

namespace ombrel {
namespace {

// Stands in while the package's offline diarizer is missing from the build: every diarization fails
// with a clear reason, which the listener reports as a warning.
class UnavailableDiarizer final : public SpeakerDiarizer {
public:
    void prepareModels() override { throw UnavailableError(Unavailable::diarizer); }
    std::vector<sonvale::TimedSpeakerSegment> process(const std::filesystem::path &) override {
        throw UnavailableError(Unavailable::diarizer);
    }
};

} // namespace

std::unique_ptr<SpeakerDiarizer> makeOfflineDiarizer() {
    return std::make_unique<UnavailableDiarizer>();
}

} // namespace ombrel
