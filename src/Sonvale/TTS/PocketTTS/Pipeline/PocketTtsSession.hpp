#pragma once

#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsConstantsBundle.hpp"
#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsStateModels.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTtsLanguage.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace sonvale {

// Incremental PocketTTS synthesis: text is enqueued piece by piece (each piece one utterance) and 80 ms
// frames come out of `frames()` as soon as they are decoded. One generation thread, owned by the
// session, speaks the utterances in order, chunk by chunk, keeping one Mimi decoder state and one
// generator for the whole session. The session is built and started by
// `PocketTtsSynthesizer::makeSession` / `makeStateSession`.
//
// Lifetime: releasing the last handle to the session and to its frame stream cancels and joins the
// generation thread; dropping the frame stream (the consumer stopped reading) cancels as `cancel()` does.
class PocketTtsSession {
public:
    using AudioFrame = PocketTtsSynthesizer::AudioFrame;
    using ModelPointer = std::shared_ptr<const platform::ml::Model>;

    // Everything the explicit-cache configuration runs on; the voice cache is copied for every chunk.
    struct ExplicitCache {
        PocketTtsSynthesizer::KVCacheState voiceCache;
        ModelPointer condModel;
        // The cond_prefill model when `useCondPrefill`, else the cond_step model.
        ModelPointer condPrefillModel;
        bool useCondPrefill = false;
        ModelPointer stepModel;
        ModelPointer flowModel;
        PocketTtsLayerKeys condLayerKeys;
        std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
        PocketTtsLayerKeys flowlmLayerKeys;
    };

    // The stateful configuration: the voice is conditioned inside the engine at the first chunk.
    struct Stateful {
        PocketTtsStateModels models;
        PocketTtsVoiceData voice;
    };

    struct Common {
        PocketTtsSynthesizer::MimiState mimiState;
        std::shared_ptr<const PocketTtsConstantsBundle> constants;
        ModelPointer mimiModel;
        PocketTtsMimiKeys mimiKeys;
        platform::ml::MLMultiArray bosEmb;
        float temperature = 0;
        std::uint64_t seed = 0;
        PocketTtsLanguage language = PocketTtsLanguage::english;
        std::int64_t maxTokensPerChunk = 512;
    };

    // The frames of the session, in generation order. Dropping it stops the session.
    class FrameStream {
    public:
        ~FrameStream();
        FrameStream(const FrameStream &) = delete;
        FrameStream &operator=(const FrameStream &) = delete;
        // The next frame; none once the session ended or `stop` was requested; rethrows the error of a
        // failed chunk.
        std::optional<AudioFrame> next(std::stop_token stop = {});

    private:
        friend class PocketTtsSession;
        struct Control;
        explicit FrameStream(std::shared_ptr<Control> control);
        std::shared_ptr<Control> control_;
    };

    // Both throw when the voice position is unusable or leaves no room for text.
    static std::shared_ptr<PocketTtsSession> makeStarted(ExplicitCache explicitCache, Common common);
    static std::shared_ptr<PocketTtsSession> makeStarted(Stateful stateful, Common common);

    ~PocketTtsSession();
    PocketTtsSession(const PocketTtsSession &) = delete;
    PocketTtsSession &operator=(const PocketTtsSession &) = delete;

    // Queues one utterance; dropped silently after `finish()` or `cancel()`. Text that is not UTF-8 is
    // refused at once (PocketTTSError::invalidUtf8Text) and not queued; the session goes on.
    void enqueue(std::string text);
    // Ends the text queue: what is queued is still spoken, then the frames end.
    void finish();
    // Stops after the step in progress, ends the frames without error and returns once the generation
    // thread has ended. A second call returns at once.
    void cancel();
    // The frame stream (the same one on every call while it lives).
    std::shared_ptr<FrameStream> frames();
    std::int64_t maxTokensPerChunk() const;

private:
    using Control = FrameStream::Control;
    explicit PocketTtsSession(std::shared_ptr<Control> control);
    std::shared_ptr<Control> control_;
};

} // namespace sonvale
