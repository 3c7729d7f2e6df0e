/*
 * Picks the recognition locale, installs the speech model for it and measures audio files. Callers
 * pass the chosen locale on to the install step, whose exceptions reach them, while a failed
 * measurement becomes 0.
 */
#include "ombrel-listen/SpeechSetup.hpp"

#include "ombrel-listen/EventWriter.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/speech/AssetInventory.hpp"
#include "platform/speech/SpeechTranscriber.hpp"

#include <nlohmann/json.hpp>

namespace ombrel {

namespace speech = sonvale::platform::speech;

std::string chooseSpeechLocale() {
    return speech::SpeechTranscriber::supportedLocale(speech::currentLocaleIdentifier()).value_or("en-US");
}

void ensureSpeechModel(const std::string &locale) {
    const speech::SpeechTranscriber transcriber(locale, speech::SpeechTranscriber::Preset::progressiveTranscription);
    const auto request = speech::AssetInventory().assetInstallationRequest(transcriber);
    if (!request)
        return;
    emit({{"type", "status"}, {"text", "Downloading speech model…"}});
    request->downloadAndInstall();
}

double duration(const std::filesystem::path &file) {
    try {
        const sonvale::platform::audio::AudioFile audio(file);
        // The cast keeps fractions: length 24000 at rate 48000 gives 0.5. A zero rate throws
        // nothing but yields a non-finite value, which roundedSeconds turns into 0.
        return static_cast<double>(audio.length()) / audio.processingFormat().sampleRate;
    } catch (const std::exception &) {
        return 0; // an unreadable file has no length to report
    }
}

} // namespace ombrel
