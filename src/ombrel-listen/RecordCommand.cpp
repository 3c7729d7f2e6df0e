#include "ombrel-listen/Commands.hpp"

#include "ombrel-listen/ControlInput.hpp"
#include "ombrel-listen/DiarizationStep.hpp"
#include "ombrel-listen/EventWriter.hpp"
#include "ombrel-listen/Listen.hpp"
#include "ombrel-listen/Mic.hpp"
#include "ombrel-listen/SpeechSetup.hpp"
#include "ombrel-listen/SystemAudio.hpp"
#include "ombrel-listen/Track.hpp"
#include "platform/audio/AudioError.hpp"
#include "platform/capture/CaptureError.hpp"
#include "platform/capture/SoundServer.hpp"
#include "platform/core/Error.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>

namespace ombrel {
namespace {

namespace fs = std::filesystem;

constexpr const char *kMicrophoneRefused =
    "Ombrel isn't allowed to use the microphone. Allow it in System Settings › Privacy & Security › Microphone.";

[[noreturn]] void exitWithCurrentFailure(const std::string &prefix = {}) {
    exitWithError(prefix + sonvale::platform::describe(std::current_exception()));
}

void installSpeechModel(const std::string &locale) {
    try {
        ensureSpeechModel(locale);
    } catch (...) {
        exitWithCurrentFailure("Couldn't get the speech model: ");
    }
}

// Linux asks nobody for the microphone: whoever the sound server takes as a client may record. A server
// that turns this client away is the refusal; one that cannot be reached is a failure of its own.
void requireMicrophoneAccess() {
    try {
        const sonvale::platform::capture::SoundServer server("ombrel-listen");
    } catch (const sonvale::platform::capture::CaptureError &error) {
        exitWithError(error.accessDenied() ? kMicrophoneRefused : error.what());
    }
}

// Makes the folder the files go in, with its parents. None when it is there; else why it could not be
// made, which is then the cause to report if the files cannot be created in it.
std::optional<std::string> makeFolder(const fs::path &folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (!error)
        return std::nullopt;
    return "Couldn't make the folder " + folder.string() + ": " + error.message();
}

std::unique_ptr<Track> startTrack(const std::string &who, const fs::path &file, const std::string &locale) {
    auto track = std::make_unique<Track>(who, file, locale);
    track->start();
    return track;
}

CaptureFeed feedInto(Track &track) {
    return [&track](const sonvale::platform::audio::AudioPCMBuffer &buffer) { track.feed(buffer); };
}

// Both tracks are finished only after both captures have stopped, so no buffer reaches a finished track.
void stopRecording(Mic &mic, SystemAudio &callAudio, Track &me, Track &them) {
    mic.stop();
    callAudio.stop();
    me.finish();
    them.finish();
}

RecordedTrack recorded(const Track &track, const fs::path &file) {
    return {file, track.lines(), duration(file)};
}

void emitStopped(const fs::path &meFile, const fs::path &themFile) {
    // Rounded one by one: a file that cannot be read counts 0, and so does a length that is not finite.
    const double seconds = std::max(roundedSeconds(duration(meFile)), roundedSeconds(duration(themFile)));
    emit({{"type", "stopped"}, {"me", meFile.string()}, {"them", themFile.string()}, {"seconds", seconds}});
}

} // namespace

void record(const fs::path &directory) {
    // Events name the files by absolute path; without a current directory to resolve against, the
    // path as given is the best there is.
    std::error_code ignored;
    fs::path folder = fs::absolute(directory, ignored);
    if (folder.empty())
        folder = directory;
    // A folder that cannot be made shows up when the first track's file cannot be created in it.
    const auto folderFailure = makeFolder(folder);
    const fs::path meFile = folder / "me.wav";
    const fs::path themFile = folder / "them.wav";

    const auto locale = chooseSpeechLocale();
    installSpeechModel(locale);
    requireMicrophoneAccess();

    Mic mic;
    SystemAudio callAudio;
    std::unique_ptr<Track> me;
    std::unique_ptr<Track> them;
    // Until the recording has begun, a failure leaves the folder as it was: the tracks' files still
    // have hidden names, and a dropped track removes its file. The process ends without unwinding, so
    // the captures are stopped and the tracks dropped here.
    const auto abandon = [&](const std::string &message) {
        mic.stop();
        callAudio.stop();
        me.reset();
        them.reset();
        exitWithError(message);
    };
    try {
        me = startTrack("me", meFile, locale);
        them = startTrack("them", themFile, locale);
    } catch (const sonvale::platform::audio::AudioError &) {
        // A file in a folder that could not be made fails for want of the folder ("No such file or
        // directory"), so that failure is reported in its place.
        abandon(folderFailure.value_or(sonvale::platform::describe(std::current_exception())));
    } catch (...) {
        abandon(sonvale::platform::describe(std::current_exception()));
    }
    try {
        mic.start(feedInto(*me));
    } catch (...) {
        abandon(sonvale::platform::describe(std::current_exception()));
    }
    startCallAudioOrWarn(callAudio, feedInto(*them));
    // The recording has begun: its files replace those of an earlier one.
    try {
        Track::keepFiles({me.get(), them.get()});
    } catch (...) {
        abandon(sonvale::platform::describe(std::current_exception()));
    }
    emit({{"type", "recording"}, {"locale", locale}});

    waitForStop();
    stopRecording(mic, callAudio, *me, *them);
    emitStopped(meFile, themFile);

    const DiarizationStep diarization;
    diarization.finish(DiarizationStep::chooseAfterRecording(recorded(*me, meFile), recorded(*them, themFile)));
}

} // namespace ombrel
