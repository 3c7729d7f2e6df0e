#include "ombrel-listen/Commands.hpp"

#include "ombrel-listen/EventWriter.hpp"
#include "ombrel-listen/Listen.hpp"
#include "ombrel-listen/SpeakerDiarizer.hpp"
#include "ombrel-listen/SpeechSetup.hpp"
#include "platform/core/Error.hpp"

#include <nlohmann/json.hpp>

namespace ombrel {
namespace {

[[noreturn]] void exitPreparingWithCurrentFailure() {
    exitWithError(sonvale::platform::describe(std::current_exception()));
}

} // namespace

void prepare() {
    try {
        ensureSpeechModel(chooseSpeechLocale());
    } catch (...) {
        exitPreparingWithCurrentFailure();
    }
    // Emitted even when the models are in the store already: preparing then only loads them.
    emit({{"type", "status"}, {"text", "Downloading voice models…"}});
    try {
        makeOfflineDiarizer()->prepareModels();
    } catch (...) {
        exitPreparingWithCurrentFailure();
    }
    emit({{"type", "done"}});
}

} // namespace ombrel
