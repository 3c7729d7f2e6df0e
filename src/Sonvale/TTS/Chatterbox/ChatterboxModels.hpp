#pragma once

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
class ChatterboxTokenizer;

// The loaded Chatterbox model set: the four compiled models, the tokenizer, the embedding tables and
// the default voice, with the folder they came from.
struct ChatterboxModels {
    std::shared_ptr<const platform::ml::Model> prefill;
    std::shared_ptr<const platform::ml::Model> decode;
    std::shared_ptr<const platform::ml::Model> flow;
    std::shared_ptr<const platform::ml::Model> vocoder;
    std::shared_ptr<const ChatterboxTokenizer> tokenizer;
    ChatterboxTables tables;
    ChatterboxTables::Voice voice;
    std::filesystem::path repoDir;

    // Makes sure the repository is in <directory or the synthesis cache's "Models">/<its folder>,
    // downloading it when a file is missing and fetching missing side files (tables, voice, tokenizer)
    // from the hub one by one, then loads the models on CPU and GPU and reads and checks the side
    // files. When they fail their check, all three are fetched again first; only once every one has come
    // is each that differs replaced, whole, by a rename over it, and they are read once more. Nothing is
    // deleted: where the hub cannot be reached (or offline mode is on) or the folder cannot be written,
    // every file stays as it was and the load fails with the check's own error, which names the damaged
    // file; a cancellation is rethrown as it is. Side files are written under the folder's store lock where
    // it can be had, and what a killed write left beside them (".<name>.XXXXXX") is removed by the next load
    // that holds the lock and can write the folder. Progress is reported only while the repository
    // downloads.
    static ChatterboxModels load(const std::optional<std::filesystem::path> &directory = std::nullopt,
                                 const DownloadProgressHandler &progressHandler = {},
                                 const platform::CancellationToken &cancellation = {});
};

} // namespace sonvale
