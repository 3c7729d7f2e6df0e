#pragma once

#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "platform/core/CancellationToken.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sonvale {

class PocketTtsSession;

// The PocketTTS engine's entry point: `initialize()` downloads and loads a language pack through the
// model store, then the manager speaks texts whole, as frame streams or through sessions, writes WAV
// files and clones voices. Its own state (default voice, whether initialized) is guarded by a lock that
// is never held while speaking, so syntheses run side by side; each draws a fresh seed.
class PocketTtsManager {
public:
    PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language,
                     std::optional<std::filesystem::path> directory, PocketTtsPrecision precision,
                     PocketTtsModelPlacement placement, PocketTtsComputeUnits computeUnits,
                     PocketTtsModelStore::ModelLoader loader = {});
    ~PocketTtsManager();
    PocketTtsManager(const PocketTtsManager &) = delete;
    PocketTtsManager &operator=(const PocketTtsManager &) = delete;

    PocketTtsLanguage language() const noexcept { return language_; }
    bool isAvailable() const;

    // Loads what the store does not hold yet; the first time, also warms up in the default voice
    // (`PocketTtsSynthesizer::warmUp`), so the first synthesis is as quick as the next. A failed warm-up
    // is logged and left to the synthesis that meets the same fault. A load failure or a cancellation
    // (`CancellationError`) leaves the manager as it was.
    void initialize(const platform::CancellationToken &cancellation = {});

    // WAV bytes of the text spoken by `voice` (the default voice when absent). Throws `CancellationError`
    // when cancelled before the end. Every synthesis entry point refuses blank text (`processingFailed`,
    // "PocketTTS received empty text") before any model runs.
    std::vector<std::uint8_t> synthesize(const std::string &text, const std::optional<std::string> &voice = {},
                                         float temperature = PocketTtsConstants::temperature, bool deEss = true,
                                         std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                                         const platform::CancellationToken &cancellation = {});
    std::vector<std::uint8_t> synthesize(const std::string &text, const PocketTtsVoiceData &voiceData,
                                         float temperature = PocketTtsConstants::temperature, bool deEss = true,
                                         std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                                         const platform::CancellationToken &cancellation = {});
    PocketTtsSynthesizer::SynthesisResult
    synthesizeDetailed(const std::string &text, const std::optional<std::string> &voice = {},
                       float temperature = PocketTtsConstants::temperature, bool deEss = true,
                       std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                       const platform::CancellationToken &cancellation = {});
    // The stream outlives the call and keeps its producer running until it is read to the end or dropped.
    PocketTtsSynthesizer::FrameStream
    synthesizeStreaming(const std::string &text, const std::optional<std::string> &voice = {},
                        float temperature = PocketTtsConstants::temperature,
                        std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    PocketTtsSynthesizer::FrameStream
    synthesizeStreaming(const std::string &text, const PocketTtsVoiceData &voiceData,
                        float temperature = PocketTtsConstants::temperature,
                        std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);

    // A started session; a missing seed is drawn from the OS.
    std::shared_ptr<PocketTtsSession> makeSession(const std::optional<std::string> &voice = {},
                                                  float temperature = PocketTtsConstants::temperature,
                                                  std::optional<std::uint64_t> seed = {});
    std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData &voiceData,
                                                  float temperature = PocketTtsConstants::temperature,
                                                  std::optional<std::uint64_t> seed = {});

    // Writes the WAV file of the text beside `outputFile` and renames it over the old one, so a failed
    // synthesis or write leaves any earlier file as it was.
    void synthesizeToFile(const std::string &text, const std::filesystem::path &outputFile,
                          const std::optional<std::string> &voice = {},
                          float temperature = PocketTtsConstants::temperature, bool deEss = true,
                          std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                          const platform::CancellationToken &cancellation = {});

    // Not checked against the pack: an unknown name fails at the next synthesis.
    void setDefaultVoice(std::string voice);
    // Synthesis is refused until the next `initialize()`; what is loaded stays loaded.
    void cleanup();

    // Cloning works whether or not the manager is initialized.
    bool isVoiceCloningAvailable() const;
    PocketTtsVoiceData cloneVoice(const std::filesystem::path &recording);
    PocketTtsVoiceData cloneVoice(std::span<const float> samples);
    void saveClonedVoice(const PocketTtsVoiceData &voice, const std::filesystem::path &file) const;
    PocketTtsVoiceData cloneVoiceToFile(const std::filesystem::path &recording, const std::filesystem::path &file);
    PocketTtsVoiceData loadClonedVoice(const std::filesystem::path &file) const;

private:
    PocketTtsModelStore modelStore_;
    const PocketTtsLanguage language_;

    mutable std::mutex mutex_;
    std::string defaultVoice_;
    bool isInitialized_ = false;
    // Whether a warm-up has run (successful or not); it runs once per manager.
    bool isWarm_ = false;

    // The first time only: `PocketTtsSynthesizer::warmUp` in the default voice. Throws only `CancellationError`.
    void warmUp(const platform::CancellationToken &cancellation);
    void requireInitialized() const;
    // The voice to speak with: `voice`, else the default; fails when not initialized.
    std::string voiceOrDefault(const std::optional<std::string> &voice) const;
};

} // namespace sonvale
