#pragma once

#include "Sonvale/Diarizer/Offline/OfflineDiarizerConfig.hpp"

namespace ombrel {

// The offline diarizer's configuration for every diarization and for `prepare`: each stage at its
// community preset, zero-vote re-embedding off, nothing exported and no chunk embeddings.
sonvale::OfflineDiarizerConfig listenerDiarizerConfig();

} // namespace ombrel
