#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/StreamingModelVariant.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/AudioSource.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace sonvale {

class AsrModels;
class SlidingWindowAsrManager;
class StreamingAsrManager;

// Transcribes several live sources at once with one recognizer per source: sliding-window streams that
// all share one Parakeet v3 model set (loaded once), and streaming engines of the catalogue, each with
// its own models. A source holds at most one stream and at most one engine.
//
// Operations run one at a time; the lock is released while models load and while recognizers are made,
// cancelled or reset. When two creations for one source overlap, the entry stored first stays: the
// other recognizer is cleaned up and the stored one returned.
class SlidingWindowAsrSession {
public:
    using ModelSetLoader = std::function<AsrModels()>;
    using StreamMap = std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>>;

    // Without a loader the v3 set with the int8 encoder is downloaded (when missing) and loaded.
    explicit SlidingWindowAsrSession(ModelSetLoader loader = {});
    ~SlidingWindowAsrSession();
    SlidingWindowAsrSession(const SlidingWindowAsrSession &) = delete;
    SlidingWindowAsrSession &operator=(const SlidingWindowAsrSession &) = delete;

    // Loads the shared model set unless it is present.
    void loadModels();
    bool hasLoadedModels() const;

    // The source's stream, made (loaded and started) when it has none; `config` is not used otherwise.
    std::shared_ptr<SlidingWindowAsrManager> createStream(AudioSource source, const SlidingWindowAsrConfig &config);
    std::shared_ptr<SlidingWindowAsrManager> getStream(AudioSource source) const;
    // Forgets the stream; it keeps running for whoever holds it.
    void removeStream(AudioSource source);
    StreamMap activeStreams() const;

    // The source's engine, made and loaded when it has none, whatever the variant of an existing one.
    std::shared_ptr<StreamingAsrManager> createEngine(StreamingModelVariant variant, AudioSource source);
    std::shared_ptr<StreamingAsrManager> getEngine(AudioSource source) const;
    void removeEngine(AudioSource source);

    // Cancels every stream, resets every engine (their models stay loaded in them) and forgets
    // everything, the model set included. Never throws.
    void cleanup();

private:
    using Lock = std::unique_lock<std::mutex>;

    ModelSetLoader loader_;
    AppLogger logger_{"SlidingWindowSession"};
    mutable std::mutex mutex_;
    std::shared_ptr<const AsrModels> loadedModels_;
    StreamMap streams_;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines_;
};

} // namespace sonvale
