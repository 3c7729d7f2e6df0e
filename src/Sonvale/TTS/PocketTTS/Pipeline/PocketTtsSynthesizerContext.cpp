/*
 * Binds a model store to the current thread for a Context's lifetime; the destructor restores the
 * previous binding, so nested contexts must end in reverse order.
 */
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"

namespace sonvale {

namespace {

thread_local PocketTtsModelStore *threadBoundStore = nullptr;

} // namespace

PocketTtsSynthesizer::Context::Context(PocketTtsModelStore &store) : previous_(threadBoundStore) {
    threadBoundStore = &store;
}

PocketTtsSynthesizer::Context::~Context() {
    threadBoundStore = previous_;
}

PocketTtsModelStore *PocketTtsSynthesizer::Context::modelStore() noexcept {
    return threadBoundStore;
}

} // namespace sonvale
