#include "ombrel-listen/Commands.hpp"

#include "ombrel-listen/ControlInput.hpp"
#include "ombrel-listen/DiarizationStep.hpp"
#include "ombrel-listen/EventWriter.hpp"
#include "ombrel-listen/Listen.hpp"
#include "ombrel-listen/Mic.hpp"
#include "ombrel-listen/SpeechSetup.hpp"
#include "ombrel-listen/SystemAudio.hpp"
#include "ombrel-listen/Track.hpp"
#include "platform/capture/SoundServerProbe.hpp"
#include "platform/core/Error.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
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

void requireMicrophoneAccess() {
    // Linux asks nobody for the microphone: whoever reaches the sound server may record, so a server
    // that refuses the connection is the refusal.
    if (!sonvale::platform::capture::soundServerAcceptsConnections("ombrel-listen"))
        exitWithError(kMicrophoneRefused);
}

// Creates `file` if nothing has that name yet. False when something does; other failures are left to
// the track, which reports them when it creates the file.
bool createdAfresh(const fs::path &file) {
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor >= 0)
        ::close(descriptor);
    return descriptor >= 0 || errno != EEXIST;
}

// A folder holds one meeting: the files of an earlier recording are never replaced, and of two recorders
// started on one folder only the first gets it, as the files are created exclusively.
void claimRecordingFiles(const fs::path &meFile, const fs::path &themFile) {
    if (!createdAfresh(meFile))
        exitWithError(meFile.parent_path().string() + " already holds a recording: choose another folder");
    if (!createdAfresh(themFile)) {
        std::error_code ignored;
        fs::remove(meFile, ignored);
        exitWithError(themFile.parent_path().string() + " already holds a recording: choose another folder");
    }
}

std::unique_ptr<Track> startTrack(const std::string &who, const fs::path &file, const std::string &locale) {
    try {
        auto track = std::make_unique<Track>(who, file, locale);
        track->start();
        return track;
    } catch (...) {
        exitWithCurrentFailure();
    }
}

CaptureFeed feedInto(Track &track) {
    return [&track](const sonvale::platform::audio::AudioPCMBuffer &buffer) { track.feed(buffer); };
}

void startMicrophone(Mic &mic, Track &me) {
    try {
        mic.start(feedInto(me));
    } catch (...) {
        exitWithCurrentFailure();
    }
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
    // A directory that cannot be made shows up as the failure to create the first track's file.
    std::error_code ignored;
    fs::create_directories(directory, ignored);
    // Events name the files by absolute path; without a current directory to resolve against, the
    // path as given is the best there is.
    fs::path folder = fs::absolute(directory, ignored);
    if (folder.empty())
        folder = directory;
    const fs::path meFile = folder / "me.wav";
    const fs::path themFile = folder / "them.wav";

    const auto locale = chooseSpeechLocale();
    installSpeechModel(locale);
    requireMicrophoneAccess();

    Mic mic;
    SystemAudio callAudio;
    claimRecordingFiles(meFile, themFile);
    const auto me = startTrack("me", meFile, locale);
    const auto them = startTrack("them", themFile, locale);
    startMicrophone(mic, *me);
    startCallAudioOrWarn(callAudio, feedInto(*them));
    emit({{"type", "recording"}, {"locale", locale}});

    waitForStop();
    stopRecording(mic, callAudio, *me, *them);
    emitStopped(meFile, themFile);

    const DiarizationStep diarization;
    diarization.finish(DiarizationStep::chooseAfterRecording(recorded(*me, meFile), recorded(*them, themFile)));
}

} // namespace ombrel
