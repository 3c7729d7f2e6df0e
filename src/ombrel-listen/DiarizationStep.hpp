#pragma once

#include "ombrel-listen/SpeakerDiarizer.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ombrel {

// One finished track of a recording, as far as the choice of what to diarize needs it.
struct RecordedTrack {
    std::filesystem::path file;
    // Final recognition results with text.
    int lines = 0;
    double durationSeconds = 0;
};

// The file to diarize and the track name its "speakers" event carries.
struct DiarizationTarget {
    std::filesystem::path file;
    std::string track;

    bool operator==(const DiarizationTarget &) const = default;
};

// Tells the voices of one audio file apart after the fact and reports them as events.
class DiarizationStep {
public:
    using EventSink = std::function<void(const nlohmann::json &)>;

    // Files this short hold too little speech for telling voices apart.
    static constexpr double kMinimumRecordingSeconds = 20.0;

    // The defaults are the package's offline diarizer and the process's standard output.
    DiarizationStep();
    DiarizationStep(SpeakerDiarizerFactory makeDiarizer, EventSink emitEvent);

    // Which track of a finished recording to diarize, if any. The call's track wins whenever it has
    // a line, even when it is too short to diarize; the microphone's track is taken only when the
    // call had no line at all.
    static std::optional<DiarizationTarget> chooseAfterRecording(const RecordedTrack &me, const RecordedTrack &them);

    // Emits "status", then "speakers" with the turns, or a "warn" when the diarizer fails. Always
    // returns: a diarization never ends the command.
    void diarize(const std::filesystem::path &audio, const std::string &track) const;

    // Diarizes the target when there is one, then emits "done".
    void finish(const std::optional<DiarizationTarget> &target) const;

private:
    SpeakerDiarizerFactory makeDiarizer_;
    EventSink emitEvent_;
};

} // namespace ombrel
