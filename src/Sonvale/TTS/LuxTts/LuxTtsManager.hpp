#pragma once

#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsModelStore.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsSynthesisResult.hpp"
#include "platform/core/CancellationToken.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sonvale {

class AppLogger;
class LuxTtsG2p;

// The LuxTTS engine's entry point: zero-shot voice cloning from a short prompt recording and its
// transcript. Short requests are spoken in one pass; long ones as balanced spans, each prompted by the
// audio of the span before it, each drawn again with other seeds while its audio holds more pauses than
// its text asks for, then trimmed and joined with a 30 ms crossfade into one 48 kHz result. The lock
// guards only the manager's own fields: requests run side by side.
class LuxTtsManager {
public:
    // Speaks one span: prompt tokens, text tokens, 24 kHz prompt audio, speed, seed.
    using SpanSynthesizer = std::function<LuxTtsSynthesisResult(
        std::span<const std::int64_t>, std::span<const std::int64_t>, std::span<const float>, float, std::uint64_t)>;

    // What tests replace: the store's model loader, and the span synthesizer (else one over the store).
    struct Seams {
        LuxTtsModelStore::ModelLoader loader;
        SpanSynthesizer spanSynthesizer;
    };

    // Nothing is loaded yet.
    LuxTtsManager(std::optional<std::filesystem::path> directory, std::string variant,
                  std::optional<platform::ml::MLComputeUnits> computeUnitsOverride, Seams seams = {});
    ~LuxTtsManager();
    LuxTtsManager(const LuxTtsManager &) = delete;
    LuxTtsManager &operator=(const LuxTtsManager &) = delete;

    static std::unique_ptr<LuxTtsManager>
    downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory, std::string variant,
                      std::optional<platform::ml::MLComputeUnits> computeUnitsOverride, Seams seams = {});

    bool isAvailable() const;
    // Downloads and loads the models unless ready; a failure leaves the manager as it was.
    void initialize(const DownloadProgressHandler &progressHandler,
                    const platform::CancellationToken &cancellation = {});

    // Plain English text and the prompt's transcript. Throws LuxTtsError, and CancellationError when
    // cancelled before a span or a re-draw. On every road a speed that is not a finite number in (0, 4]
    // is inferenceFailed of stage "settings", and blank text (or phonemes) tokenizerFailed, before any
    // model runs; so is a text or prompt transcript that is not UTF-8 ("text is not valid UTF-8: 0xFF at
    // byte offset 3").
    LuxTtsSynthesisResult synthesize(const std::string &text, const std::filesystem::path &promptAudio,
                                     const std::string &promptText, float speed, std::uint64_t seed, int maxRedraws,
                                     const platform::CancellationToken &cancellation = {});
    // Phoneme strings; `extraPauseAllowance` pauses are allowed beyond the punctuation, spread evenly (0 or
    // less: none; more than the text has tokens: inferenceFailed of stage "settings").
    LuxTtsSynthesisResult synthesizePhonemes(const std::string &phonemes, const std::filesystem::path &promptAudio,
                                             const std::string &promptPhonemes, float speed, std::uint64_t seed,
                                             int maxRedraws, int extraPauseAllowance,
                                             const platform::CancellationToken &cancellation = {});
    LuxTtsSynthesisResult synthesizeTokens(std::span<const std::int64_t> tokenIds,
                                           const std::filesystem::path &promptAudio,
                                           std::span<const std::int64_t> promptTokenIds, float speed,
                                           std::uint64_t seed, int maxRedraws, int extraPauseAllowance,
                                           const platform::CancellationToken &cancellation = {});

    // The English phonemizer, created on first use and kept for the manager's life (also across cleanup).
    std::shared_ptr<const LuxTtsG2p> englishG2p();
    // Releases the models; the phonemizer stays.
    void cleanup();

private:
    struct Ready;

    const std::optional<std::filesystem::path> directory_;
    const std::string variant_;
    const std::optional<platform::ml::MLComputeUnits> computeUnitsOverride_;
    const Seams seams_;
    const std::unique_ptr<AppLogger> logger_;

    mutable std::mutex mutex_;
    std::shared_ptr<LuxTtsModelStore> store_;
    SpanSynthesizer synthesizer_;
    std::shared_ptr<const LuxTtsG2p> g2p_;

    Ready ready() const;
    LuxTtsSynthesisResult synthesizeSpans(std::span<const std::int64_t> tokenIds,
                                          const std::filesystem::path &promptAudio,
                                          std::span<const std::int64_t> promptTokenIds, float speed, std::uint64_t seed,
                                          int maxRedraws, const std::vector<double> &extraPausePositions,
                                          const platform::CancellationToken &cancellation);
};

} // namespace sonvale
