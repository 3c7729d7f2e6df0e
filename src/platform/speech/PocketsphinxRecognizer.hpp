#pragma once

#include "platform/speech/SpeechRecognizer.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sonvale::platform::speech {

// Where the decoder finds its US English model and what it listens for.
struct PocketsphinxConfig {
    // Holds the acoustic model folder "en-us", the language model "en-us.lm.bin" and the dictionary
    // "cmudict-en-us.dict".
    std::filesystem::path modelDirectory = defaultModelDirectory();
    // A JSGF grammar that replaces the language model, so that only its sentences can be heard.
    std::optional<std::string> jsgfGrammar;
    bool volatileResults = false;
    // Volatile results are looked for at most this often, in seconds of audio.
    double volatileIntervalSeconds = 0.25;
    // An utterance is ended after this much audio even while the speech goes on, so that speech that
    // never pauses still gives final results and the decoder's memory stays bounded; 0 or less: no limit.
    double maxUtteranceSeconds = 30.0;

    // Where Debian's pocketsphinx-en-us installs the model.
    static std::filesystem::path defaultModelDirectory();
    // The files and folders of the model below `modelDirectory`, as relative paths.
    static std::vector<std::filesystem::path> modelFiles();
    // The Debian package that brings the model.
    static constexpr const char *kModelPackage = "pocketsphinx-en-us";
};

// A pocketsphinx decoder for one stream. The decoder's voice-activity detection cuts the stream into
// utterances: while one goes on, a volatile result is produced whenever its text changed since the
// last look; at its end, a final result. Times come from the words' frames.
class PocketsphinxRecognizer final : public SpeechRecognizer {
public:
    // Throws SpeechError(decoderFailed) when the model or the grammar cannot be loaded.
    explicit PocketsphinxRecognizer(const PocketsphinxConfig &config);
    ~PocketsphinxRecognizer() override;

    // Throws SpeechError(invalidAudioFormat) for samples not in speechAudioFormat(), and
    // SpeechError(decoderFailed) when decoding fails or after finish().
    std::vector<SpeechRecognitionResult> accept(const audio::AudioPCMBuffer &samples) override;
    std::vector<SpeechRecognitionResult> finish() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sonvale::platform::speech
