/*
 * Picks the track of a finished recording worth diarizing, runs the diarizer on it and reports the
 * outcome as events. The target from chooseAfterRecording goes to finish, which calls diarize and
 * closes with "done"; diarize can also be called directly for a single file.
 */
#include "ombrel-listen/DiarizationStep.hpp"

#include "ombrel-listen/EventWriter.hpp"
#include "ombrel-listen/Listen.hpp"
#include "platform/core/Error.hpp"

#include <nlohmann/json.hpp>

namespace ombrel {
namespace {

nlohmann::json speakersEvent(const std::vector<sonvale::TimedSpeakerSegment> &turns, const std::string &track) {
    // Made an array explicitly, so that no turns give an empty list and not null.
    auto segments = nlohmann::json::array();
    for (const auto &turn : turns) {
        segments.push_back({{"speaker", turn.speakerId()},
                            {"start", roundedSeconds(static_cast<double>(turn.startTimeSeconds()))},
                            {"end", roundedSeconds(static_cast<double>(turn.endTimeSeconds()))}});
    }
    return {{"type", "speakers"}, {"track", track}, {"segments", std::move(segments)}};
}

} // namespace

DiarizationStep::DiarizationStep() : DiarizationStep(makeOfflineDiarizer, [](const nlohmann::json &e) { emit(e); }) {}

DiarizationStep::DiarizationStep(SpeakerDiarizerFactory makeDiarizer, EventSink emitEvent)
    : makeDiarizer_(std::move(makeDiarizer)), emitEvent_(std::move(emitEvent)) {}

std::optional<DiarizationTarget> DiarizationStep::chooseAfterRecording(const RecordedTrack &me,
                                                                       const RecordedTrack &them) {
    // A call track with one line and 12 s gives no target, even beside a long microphone track
    // with many lines. The limit is strict: exactly 20 s is too short.
    if (them.lines > 0) {
        if (them.durationSeconds > kMinimumRecordingSeconds)
            return DiarizationTarget{them.file, "them"};
        return std::nullopt;
    }
    if (me.lines > 0 && me.durationSeconds > kMinimumRecordingSeconds)
        return DiarizationTarget{me.file, "me"};
    return std::nullopt;
}

void DiarizationStep::diarize(const std::filesystem::path &audio, const std::string &track) const {
    emitEvent_({{"type", "status"}, {"text", "Telling voices apart…"}});
    // Declared outside the try block so that "speakers" is emitted after it: an exception from the
    // sink is then not reported as a failed diarization. Creating the diarizer happens inside, so
    // its failure becomes a "warn" too.
    std::vector<sonvale::TimedSpeakerSegment> turns;
    try {
        // A new diarizer every time: nothing is kept between diarizations.
        auto diarizer = makeDiarizer_();
        diarizer->prepareModels();
        turns = diarizer->process(audio);
    } catch (...) {
        const std::string description = sonvale::platform::describe(std::current_exception());
        emitEvent_({{"type", "warn"}, {"message", "Couldn't tell voices apart: " + description}});
        return;
    }
    emitEvent_(speakersEvent(turns, track));
}

void DiarizationStep::finish(const std::optional<DiarizationTarget> &target) const {
    // "done" follows in every case: without a target, after the turns, or after a "warn".
    if (target)
        diarize(target->file, target->track);
    emitEvent_({{"type", "done"}});
}

} // namespace ombrel
