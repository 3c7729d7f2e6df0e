#pragma once

#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"

#include <mutex>
#include <optional>

namespace sonvale {

// A key-value cache kept between syntheses: made, its memory touched, when the models load; taken by a
// synthesis, which writes each chunk's cache over its arrays; handed back when the synthesis ends. So no
// synthesis, the first after loading included, maps and faults in a new cache (24 MB for 6 layers, 96 MB
// for 24). Holds at most one cache: a synthesis that finds it taken allocates its own. Thread-safe.
class PocketTtsCacheReserve {
public:
    // The kept cache, or an empty state when none is kept.
    PocketTtsSynthesizer::KVCacheState take();
    // Keeps the arrays of `state` (which nothing else may use any more) unless a cache is kept already.
    void giveBack(PocketTtsSynthesizer::KVCacheState state);

private:
    std::mutex mutex_;
    std::optional<PocketTtsSynthesizer::KVCacheState> kept_;
};

} // namespace sonvale
