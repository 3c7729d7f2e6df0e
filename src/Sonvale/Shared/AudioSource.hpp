#pragma once

namespace sonvale {

// The two live capture sides a streaming recognizer keeps apart.
enum class AudioSource { microphone, system };

} // namespace sonvale
