/*
 * Keeps at most one sliding-window stream and one streaming engine per audio source, and gives
 * back the existing one when a source asks again. A creation looks for an entry under the mutex,
 * builds the recognizer with the mutex released, then locks again to store it, so the store has to
 * allow for an entry that arrived in between. Streams are loaded from the one model set in
 * loadedModels_, fetched on first need, while engines load their own models. After cleanup() the
 * next stream created loads a model set again.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.hpp"

#include "Sonvale/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"

#include <string>
#include <vector>

namespace sonvale {
namespace {

AsrModels downloadSharedModelSet() {
    // The version and encoder precision given here must match those given to load(), which reads
    // the folder this call returns.
    const auto folder =
        AsrModels::download(std::nullopt, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, {});
    return AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, std::nullopt, {});
}

std::string nameOf(AudioSource source) {
    return SlidingWindowAsrError::sourceName(source);
}

} // namespace

// An empty std::function tests false, so a session made without a loader falls back to the
// download.
SlidingWindowAsrSession::SlidingWindowAsrSession(ModelSetLoader loader)
    : loader_(loader ? std::move(loader) : ModelSetLoader(downloadSharedModelSet)) {
    logger_.info("Created new SlidingWindowAsrSession");
}

// Only drops the session's references; cancel() and reset() are called by cleanup(), not here.
SlidingWindowAsrSession::~SlidingWindowAsrSession() = default;

void SlidingWindowAsrSession::loadModels() {
    {
        Lock lock(mutex_);
        if (loadedModels_) {
            logger_.info("Models already loaded, skipping initialization");
            return;
        }
    }
    logger_.info("Loading ASR models for session...");
    // The loader runs without the mutex, so lookups on other threads do not wait for a download.
    // Two overlapping calls may therefore both load. If the loader throws, loadedModels_ stays
    // empty and a later call tries again.
    auto models = std::make_shared<const AsrModels>(loader_());
    Lock lock(mutex_);
    // A load that overlapped this one and finished first keeps its set, so every stream shares one.
    if (!loadedModels_)
        loadedModels_ = std::move(models);
    logger_.info("ASR models loaded successfully");
}

bool SlidingWindowAsrSession::hasLoadedModels() const {
    Lock lock(mutex_);
    return loadedModels_ != nullptr;
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::createStream(AudioSource source,
                                                                               const SlidingWindowAsrConfig &config) {
    Lock lock(mutex_);
    if (const auto existing = streams_.find(source); existing != streams_.end()) {
        logger_.warning("Stream already exists for source: " + nameOf(source) + ". Returning existing stream.");
        return existing->second;
    }
    // loadModels() takes the same mutex, which is not recursive, so calling it with the lock held
    // would deadlock.
    if (!loadedModels_) {
        lock.unlock();
        loadModels();
        lock.lock();
    }
    // This copy of the pointer keeps the model set alive through the unlocked part below, even if
    // cleanup() resets loadedModels_ meanwhile.
    const std::shared_ptr<const AsrModels> models = loadedModels_;
    if (!models)
        throw SlidingWindowAsrError::modelsNotLoaded(); // a cleanup() ran while loading
    logger_.info("Creating new stream for source: " + nameOf(source));
    lock.unlock();

    // Nothing is stored until the stream is loaded and started, so an exception from any of these
    // three calls leaves the source without a new entry.
    auto manager = std::make_shared<SlidingWindowAsrManager>(config);
    manager->loadModels(*models);
    manager->startStreaming(source);

    lock.lock();
    // emplace() leaves an existing entry alone. If two threads both found no stream for a source,
    // both get here with a manager: the first is stored, and the second sees stored == false and
    // gives its own up.
    const auto [entry, stored] = streams_.emplace(source, manager);
    if (stored)
        return manager;
    lock.unlock();
    manager->cleanup();
    lock.lock();
    // Looked up again because the mutex was free during the manager's cleanup. The result is null
    // if the winning entry was removed in that time, so callers must be ready for null.
    const auto kept = streams_.find(source);
    return kept != streams_.end() ? kept->second : nullptr;
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::getStream(AudioSource source) const {
    Lock lock(mutex_);
    const auto found = streams_.find(source);
    return found != streams_.end() ? found->second : nullptr;
}

void SlidingWindowAsrSession::removeStream(AudioSource source) {
    Lock lock(mutex_);
    if (streams_.erase(source) > 0)
        logger_.info("Removed stream for source: " + nameOf(source));
}

SlidingWindowAsrSession::StreamMap SlidingWindowAsrSession::activeStreams() const {
    Lock lock(mutex_);
    // Returns a copy of the map that shares the managers: streams added or removed later do not
    // show in it, and it keeps its managers alive.
    return streams_;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::createEngine(StreamingModelVariant variant,
                                                                           AudioSource source) {
    Lock lock(mutex_);
    if (const auto existing = engines_.find(source); existing != engines_.end()) {
        logger_.warning("Engine already exists for source: " + nameOf(source) + ". Returning existing engine.");
        return existing->second;
    }
    logger_.info("Creating " + variant.displayName() + " engine for source: " + nameOf(source));
    lock.unlock();

    // Same build, store and recheck sequence as createStream(), but without the shared model set.
    // An existing engine is returned above before the variant is looked at, so changing a source's
    // variant takes a removeEngine() first.
    std::shared_ptr<StreamingAsrManager> engine = variant.createManager();
    engine->loadModels();

    lock.lock();
    const auto [entry, stored] = engines_.emplace(source, engine);
    if (stored)
        return engine;
    lock.unlock();
    engine->cleanup();
    lock.lock();
    const auto kept = engines_.find(source);
    return kept != engines_.end() ? kept->second : nullptr;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::getEngine(AudioSource source) const {
    Lock lock(mutex_);
    const auto found = engines_.find(source);
    return found != engines_.end() ? found->second : nullptr;
}

void SlidingWindowAsrSession::removeEngine(AudioSource source) {
    Lock lock(mutex_);
    if (engines_.erase(source) > 0)
        logger_.info("Removed engine for source: " + nameOf(source));
}

void SlidingWindowAsrSession::cleanup() {
    logger_.info("Cleaning up SlidingWindowAsrSession...");
    StreamMap streams;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines;
    {
        Lock lock(mutex_);
        // Works on copies so that cancel() and reset() run without the mutex, and the copied
        // pointers keep each recognizer alive even if another thread removes its entry.
        streams = streams_;
        engines = engines_;
    }
    for (const auto &[source, manager] : streams) {
        manager->cancel();
        logger_.info("Cancelled stream for source: " + nameOf(source));
    }
    for (const auto &[source, engine] : engines) {
        try {
            engine->reset();
        } catch (...) {
            // A failed reset still leaves the engine out of the session.
        }
        logger_.info("Reset engine for source: " + nameOf(source));
    }
    {
        Lock lock(mutex_);
        streams_.clear();
        engines_.clear();
        // From here hasLoadedModels() is false. A createStream() that already copied the pointer
        // still finishes with the old set.
        loadedModels_.reset();
    }
    logger_.info("SlidingWindowAsrSession cleanup complete");
}

} // namespace sonvale
