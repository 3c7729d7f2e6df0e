#include "ombrel-listen/ListenerDiarizerConfig.hpp"

namespace ombrel {

sonvale::OfflineDiarizerConfig listenerDiarizerConfig() {
    using Config = sonvale::OfflineDiarizerConfig;
    // Named presets rather than the package's default, so that a change of the default never changes
    // what the listener runs.
    return Config(Config::Segmentation::community(), Config::Embedding::community(), Config::Clustering::community(),
                  Config::VBx::community(), Config::PostProcessing::community(), Config::ZeroVoteReembed::disabled(),
                  Config::Export::none(), /*exposeChunkEmbeddings=*/false);
}

} // namespace ombrel
