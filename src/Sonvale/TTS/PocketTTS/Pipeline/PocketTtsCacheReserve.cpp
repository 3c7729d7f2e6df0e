/*
 * Moves one optional cache in and out of a mutex-guarded slot.
 */
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsCacheReserve.hpp"

namespace sonvale {

PocketTtsSynthesizer::KVCacheState PocketTtsCacheReserve::take() {
    std::optional<PocketTtsSynthesizer::KVCacheState> taken;
    {
        std::lock_guard lock(mutex_);
        // Swapping leaves the slot disengaged, whereas moving from it would leave an engaged,
        // hollow state that giveBack takes for a kept cache.
        taken.swap(kept_);
    }
    return taken ? std::move(*taken) : PocketTtsSynthesizer::KVCacheState{};
}

void PocketTtsCacheReserve::giveBack(PocketTtsSynthesizer::KVCacheState state) {
    if (state.caches.empty())
        return;
    std::lock_guard lock(mutex_);
    if (!kept_)
        kept_ = std::move(state);
}

} // namespace sonvale
