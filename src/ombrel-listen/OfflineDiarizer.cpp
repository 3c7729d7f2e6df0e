#include "ombrel-listen/SpeakerDiarizer.hpp"

#include "ombrel-listen/ListenerDiarizerConfig.hpp"

#include "Sonvale/Diarizer/Offline/OfflineDiarizerManager.hpp"

namespace ombrel {
namespace {

// The speech package's offline diarizer with the listener's configuration, its models in the package's
// default model store.
class OfflineDiarizer final : public SpeakerDiarizer {
public:
    void prepareModels() override { manager_.prepareModels(std::nullopt, std::nullopt, /*forceRedownload=*/false); }
    std::vector<sonvale::TimedSpeakerSegment> process(const std::filesystem::path &audio) override {
        return manager_.process(audio).segments();
    }

private:
    sonvale::OfflineDiarizerManager manager_{listenerDiarizerConfig()};
};

} // namespace

std::unique_ptr<SpeakerDiarizer> makeOfflineDiarizer() {
    return std::make_unique<OfflineDiarizer>();
}

} // namespace ombrel
