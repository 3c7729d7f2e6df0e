#include "ombrel-listen/Commands.hpp"

#include "ombrel-listen/DiarizationStep.hpp"
#include "ombrel-listen/EventWriter.hpp"
#include "ombrel-listen/Listen.hpp"
#include "ombrel-listen/ResultEvent.hpp"
#include "ombrel-listen/SpeechSetup.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/core/Error.hpp"
#include "platform/speech/SpeechAnalyzer.hpp"
#include "platform/speech/SpeechTranscriber.hpp"

#include <nlohmann/json.hpp>

namespace ombrel {
namespace {

namespace speech = sonvale::platform::speech;

[[noreturn]] void exitCouldNotTranscribe() {
    exitWithError("Couldn't transcribe: " + sonvale::platform::describe(std::current_exception()));
}

// Every result with text is a line of the call's side: the file is transcribed without volatile
// results, so there is nothing to hold back.
void emitLines(speech::SpeechTranscriber &transcriber) {
    try {
        while (auto result = transcriber.results().pop()) {
            if (const auto event = resultEvent(*result, "line", "them"))
                emit(*event);
        }
    } catch (...) {
        exitCouldNotTranscribe();
    }
}

} // namespace

void transcribeFile(const std::filesystem::path &audio) {
    const auto locale = chooseSpeechLocale();
    std::shared_ptr<speech::SpeechTranscriber> transcriber;
    std::unique_ptr<speech::SpeechAnalyzer> analyzer;
    try {
        ensureSpeechModel(locale);
        auto file = std::make_unique<sonvale::platform::audio::AudioFile>(audio);
        transcriber = std::make_shared<speech::SpeechTranscriber>(
            locale, speech::SpeechTranscriber::Options{.volatileResults = false, .audioTimeRange = true});
        analyzer = std::make_unique<speech::SpeechAnalyzer>(std::move(file), transcriber);
    } catch (...) {
        exitCouldNotTranscribe();
    }
    emit({{"type", "status"}, {"text", "Transcribing…"}});
    emitLines(*transcriber);
    // The recognizer's model and decoder are done with: free them before the diarizer loads its own.
    analyzer.reset();
    transcriber.reset();
    emit({{"type", "stopped"},
          {"them", std::filesystem::absolute(audio).string()},
          {"seconds", roundedSeconds(duration(audio))}});
    DiarizationStep().diarize(audio, "them");
    emit({{"type", "done"}});
}

} // namespace ombrel
