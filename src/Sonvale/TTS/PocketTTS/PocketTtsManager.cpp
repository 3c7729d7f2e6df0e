/*
 * Turns text into WAV bytes, frame streams and files, and opens sessions, by checking the request
 * and handing it to the static functions of S. A speaking call vets the text, then the initialized
 * flag, then creates a Context on modelStore_ that is in scope while S is called. initialize() has
 * to succeed first, and cleanup() lowers the flag again. Cloning skips the flag and goes through
 * the store's encoder, while voice files go through PocketTtsVoiceCloner. mutex_ covers short
 * reads and writes of the flags and default voice, so loading and synthesis run outside it.
 */
#include "Sonvale/TTS/PocketTTS/PocketTtsManager.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTTSError.hpp"

#include "Sonvale/TTS/Shared/BlankText.hpp"
#include "Sonvale/TTS/Shared/InvalidUtf8.hpp"
#include "platform/core/Error.hpp"
#include "platform/core/NumberFormat.hpp"

#include <cerrno>
#include <chrono>
#include <system_error>
#include <unistd.h>

namespace sonvale {

namespace {

namespace fs = std::filesystem;
using S = PocketTtsSynthesizer;

const AppLogger &pocketTtsManagerLogger() {
    static const AppLogger instance("PocketTtsManager");
    return instance;
}

[[noreturn]] void throwErrno(const std::string &what) {
    // Reads errno at the throw, so a caller that cleans up first has to put the original value
    // back.
    throw std::system_error(errno, std::generic_category(), what);
}

// Writes `bytes` to a new file beside `destination` and renames it over the destination, so readers see
// the old file or the whole new one, never a part.
void replaceFile(const fs::path &destination, const std::vector<std::uint8_t> &bytes) {
    // A bare file name has an empty parent path, so "." stands in. The temporary file must share
    // the destination's folder because rename cannot cross file systems.
    const fs::path folder = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
    // mkstemp overwrites the six X characters in place, so the string must be writable and
    // afterwards holds the real name. For out.wav the pattern ends in ".out.wav.XXXXXX".
    std::string pattern = (folder / ("." + destination.filename().string() + ".XXXXXX")).string();
    const int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0)
        throwErrno("Cannot create a temporary file for " + destination.string());
    const fs::path temporary = pattern;
    const auto fail = [&](const std::string &what) {
        // Closing and removing can overwrite errno, so the value from the failed call is kept and
        // restored for throwErrno.
        const int saved = errno;
        ::close(descriptor);
        std::error_code ignored;
        fs::remove(temporary, ignored);
        errno = saved;
        throwErrno(what);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        // One write may accept fewer bytes than asked: if 60 of 100 go through, the next round
        // starts at offset 60 with 40 left. An interrupted call is repeated from the same offset.
        const auto written = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail("Cannot write " + temporary.string());
        }
        done += static_cast<std::size_t>(written);
    }
    // The data is flushed before the rename; otherwise a crash could leave the final name pointing
    // at contents that had not reached the disk.
    if (::fsync(descriptor) != 0)
        fail("Cannot write " + temporary.string());
    ::close(descriptor);
    // mkstemp makes the file private; a synthesized recording is an ordinary file.
    std::error_code ignored;
    // Sets mode 0644 whatever the umask. A failure here is ignored, and the file is then still
    // delivered with owner-only access.
    fs::permissions(temporary,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                    ignored);
    std::error_code renamed;
    // The error_code overload does not throw on a failed rename, which leaves room to delete the
    // temporary file before reporting it.
    fs::rename(temporary, destination, renamed);
    if (renamed) {
        fs::remove(temporary, ignored);
        throw std::system_error(renamed, "Cannot replace " + destination.string());
    }
}

// Blank text still makes one chunk, and the model fills it with seconds of breath and noise; so does
// text that is not UTF-8, once the tokenizer has dropped what it cannot read.
void requireSpokenText(const std::string &text) {
    // Encoding is tested before blankness, so ill-formed text is reported with its location.
    if (const auto location = invalidUtf8Location(text))
        throw PocketTTSError::invalidUtf8Text(*location);
    if (isBlankText(text))
        throw PocketTTSError::processingFailed("PocketTTS received empty text");
}

} // namespace

// The language goes both to the store and into the manager's own const copy, which is what later
// calls pass to S.
PocketTtsManager::PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language,
                                   std::optional<fs::path> directory, PocketTtsPrecision precision,
                                   PocketTtsModelPlacement placement, PocketTtsComputeUnits computeUnits,
                                   PocketTtsModelStore::ModelLoader loader)
    : modelStore_(language, std::move(directory), precision, placement, std::move(computeUnits), std::move(loader)),
      language_(language), defaultVoice_(std::move(defaultVoice)) {}

PocketTtsManager::~PocketTtsManager() = default;

bool PocketTtsManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return isInitialized_;
}

void PocketTtsManager::initialize(const platform::CancellationToken &cancellation) {
    // The flag is raised last, so an exception from loading or a cancelled warm-up leaves its
    // earlier value, and callers on other threads are refused until both steps are over.
    modelStore_.loadIfNeeded(cancellation);
    warmUp(cancellation);
    {
        std::lock_guard lock(mutex_);
        isInitialized_ = true;
    }
    pocketTtsManagerLogger().notice("PocketTtsManager initialized");
}

void PocketTtsManager::warmUp(const platform::CancellationToken &cancellation) {
    std::string voice;
    {
        std::lock_guard lock(mutex_);
        if (isWarm_)
            return;
        // The voice is copied under the lock and used after its release, so a slow warm-up does
        // not block setDefaultVoice or isAvailable.
        voice = defaultVoice_;
    }
    const auto start = std::chrono::steady_clock::now();
    try {
        const S::Context context(modelStore_);
        S::warmUp(voice, language_, cancellation);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        pocketTtsManagerLogger().info("PocketTTS warm-up took " + platform::formatFixed(elapsed.count(), 2) + "s");
    } catch (...) {
        // A cancelled token turns whatever was caught into a cancellation that leaves this
        // function before isWarm_ is set, so the next initialize() tries the warm-up again. Other
        // failures continue to the warning below.
        cancellation.throwIfCancelled();
        // Loading succeeded; the synthesis that meets the same fault reports it.
        pocketTtsManagerLogger().warning("PocketTTS warm-up skipped: " + platform::describe(std::current_exception()));
    }
    std::lock_guard lock(mutex_);
    // Also reached after a failed warm-up, which is therefore not repeated.
    isWarm_ = true;
}

void PocketTtsManager::requireInitialized() const {
    // The answer holds for this moment: a cleanup() that comes just after the check does not stop
    // the call that made it.
    std::lock_guard lock(mutex_);
    if (!isInitialized_)
        throw PocketTTSError::modelNotFound("PocketTTS model not initialized");
}

std::string PocketTtsManager::voiceOrDefault(const std::optional<std::string> &voice) const {
    // One lock covers both the flag and the default voice, and the result is a copy, so a later
    // setDefaultVoice cannot change the name in use. An empty string passed as the voice counts as
    // given and does not select the default.
    std::lock_guard lock(mutex_);
    if (!isInitialized_)
        throw PocketTTSError::modelNotFound("PocketTTS model not initialized");
    return voice ? *voice : defaultVoice_;
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(const std::string &text, const std::optional<std::string> &voice,
                                                       float temperature, bool deEss, std::int64_t maxTokensPerChunk,
                                                       const platform::CancellationToken &cancellation) {
    return synthesizeDetailed(text, voice, temperature, deEss, maxTokensPerChunk, cancellation).audio;
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(const std::string &text, const PocketTtsVoiceData &voiceData,
                                                       float temperature, bool deEss, std::int64_t maxTokensPerChunk,
                                                       const platform::CancellationToken &cancellation) {
    // The text is checked before the flag, so bad text raises processingFailed even when the
    // manager is not initialized.
    requireSpokenText(text);
    requireInitialized();
    const S::Context context(modelStore_);
    // The empty optional is the seed, which callers of this method cannot choose; makeSession is
    // the way to fix one.
    return S::synthesize(text, voiceData, temperature, std::nullopt, deEss, maxTokensPerChunk, language_, cancellation)
        .audio;
}

PocketTtsSynthesizer::SynthesisResult
PocketTtsManager::synthesizeDetailed(const std::string &text, const std::optional<std::string> &voice,
                                     float temperature, bool deEss, std::int64_t maxTokensPerChunk,
                                     const platform::CancellationToken &cancellation) {
    requireSpokenText(text);
    const std::string name = voiceOrDefault(voice);
    // S is not handed the store as an argument, so the Context has to be created before the call
    // and kept as a named local; an unnamed temporary would end before S runs.
    const S::Context context(modelStore_);
    return S::synthesize(text, name, temperature, std::nullopt, deEss, maxTokensPerChunk, language_, cancellation);
}

PocketTtsSynthesizer::FrameStream PocketTtsManager::synthesizeStreaming(const std::string &text,
                                                                        const std::optional<std::string> &voice,
                                                                        float temperature,
                                                                        std::int64_t maxTokensPerChunk) {
    requireSpokenText(text);
    const std::string name = voiceOrDefault(voice);
    const S::Context context(modelStore_);
    // Streaming takes neither a de-essing switch nor a cancellation token, unlike the calls that
    // return whole audio.
    return S::synthesizeStreaming(text, name, temperature, std::nullopt, maxTokensPerChunk, language_);
}

PocketTtsSynthesizer::FrameStream PocketTtsManager::synthesizeStreaming(const std::string &text,
                                                                        const PocketTtsVoiceData &voiceData,
                                                                        float temperature,
                                                                        std::int64_t maxTokensPerChunk) {
    requireSpokenText(text);
    requireInitialized();
    const S::Context context(modelStore_);
    return S::synthesizeStreaming(text, voiceData, temperature, std::nullopt, maxTokensPerChunk, language_);
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(const std::optional<std::string> &voice,
                                                                float temperature, std::optional<std::uint64_t> seed) {
    const std::string name = voiceOrDefault(voice);
    // The name is resolved to voice data here, then the other overload checks the flag again, so a
    // cleanup() during the lookup makes the call fail.
    return makeSession(modelStore_.voiceData(name), temperature, seed);
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(const PocketTtsVoiceData &voiceData, float temperature,
                                                                std::optional<std::uint64_t> seed) {
    requireInitialized();
    const S::Context context(modelStore_);
    return S::makeSession(voiceData, temperature, seed, language_);
}

void PocketTtsManager::synthesizeToFile(const std::string &text, const fs::path &outputFile,
                                        const std::optional<std::string> &voice, float temperature, bool deEss,
                                        std::int64_t maxTokensPerChunk,
                                        const platform::CancellationToken &cancellation) {
    // The whole recording is in memory before the disk is touched, so a refused text or a
    // cancellation creates no temporary file.
    const auto bytes = synthesize(text, voice, temperature, deEss, maxTokensPerChunk, cancellation);
    replaceFile(outputFile, bytes);
    pocketTtsManagerLogger().notice("Saved synthesized audio to: " + outputFile.filename().string());
}

void PocketTtsManager::setDefaultVoice(std::string voice) {
    std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

void PocketTtsManager::cleanup() {
    std::lock_guard lock(mutex_);
    // isWarm_ is left alone, so initializing again after a completed warm-up skips that step.
    isInitialized_ = false;
}

bool PocketTtsManager::isVoiceCloningAvailable() const {
    return modelStore_.isMimiEncoderAvailable();
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(const fs::path &recording) {
    // The encoder has to be loaded before the store can clone; asking on each call means a caller
    // need not prepare anything.
    modelStore_.loadMimiEncoderIfNeeded();
    return modelStore_.cloneVoice(recording);
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(std::span<const float> samples) {
    modelStore_.loadMimiEncoderIfNeeded();
    return modelStore_.cloneVoice(samples);
}

void PocketTtsManager::saveClonedVoice(const PocketTtsVoiceData &voice, const fs::path &file) const {
    PocketTtsVoiceCloner::saveVoice(voice, file);
}

PocketTtsVoiceData PocketTtsManager::cloneVoiceToFile(const fs::path &recording, const fs::path &file) {
    PocketTtsVoiceData voice = cloneVoice(recording);
    // If saving throws, the cloned voice is lost with the exception; calling cloneVoice and
    // saveClonedVoice separately lets a caller keep it and retry the save.
    PocketTtsVoiceCloner::saveVoice(voice, file);
    return voice;
}

PocketTtsVoiceData PocketTtsManager::loadClonedVoice(const fs::path &file) const {
    // Uses no manager state, so it needs neither the lock nor an initialized manager.
    return PocketTtsVoiceCloner::loadVoice(file);
}

} // namespace sonvale
