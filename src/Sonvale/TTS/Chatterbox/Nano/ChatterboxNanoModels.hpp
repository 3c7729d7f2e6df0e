#pragma once

#include "Sonvale/ChatterboxNanoOutputCapacity.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "Sonvale/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "platform/core/CancellationToken.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace sonvale {

namespace platform::ml {
class Model;
}
class ChatterboxNanoTokenizer;

// The loaded Chatterbox Nano model set: prefill and decode models, the flow and vocoder models of one
// output capacity, the byte-level tokenizer, the two embedding tables and the default voice, with the
// folder they came from.
struct ChatterboxNanoModels {
    std::shared_ptr<const platform::ml::Model> prefill;
    std::shared_ptr<const platform::ml::Model> decode;
    std::shared_ptr<const platform::ml::Model> flow;
    std::shared_ptr<const platform::ml::Model> vocoder;
    ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard;
    std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;
    ChatterboxTables::Nano tables;
    ChatterboxTables::Voice voice;
    std::filesystem::path repoDir;

    // Makes sure the capacity's bundles and the five side files are in <directory or the synthesis
    // cache's "Models">/<repository folder>, downloading the repository (variant "extended" for the
    // extended capacity) when one is missing and then fetching missing side files one by one; loads the
    // four models on CPU and GPU and reads and checks the side files. Side files that fail to load are
    // fetched again, each replaced by a rename once every new copy has come, and read once more, except in
    // offline mode or on cancellation.
    static ChatterboxNanoModels load(const std::optional<std::filesystem::path> &directory,
                                     ChatterboxNanoOutputCapacity capacity,
                                     const DownloadProgressHandler &progressHandler = {},
                                     const platform::CancellationToken &cancellation = {});
};

} // namespace sonvale
