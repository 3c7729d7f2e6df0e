#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"

namespace sonvale {

namespace {

thread_local PocketTtsModelStore *boundStore = nullptr;

} // namespace

PocketTtsSynthesizer::Context::Context(PocketTtsModelStore &store) : previous_(boundStore) {
    boundStore = &store;
}

PocketTtsSynthesizer::Context::~Context() {
    boundStore = previous_;
}

PocketTtsModelStore *PocketTtsSynthesizer::Context::modelStore() noexcept {
    return boundStore;
}

} // namespace sonvale
