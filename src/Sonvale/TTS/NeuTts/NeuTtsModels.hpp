#pragma once

#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "platform/core/CancellationToken.hpp"

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace sonvale {

namespace platform::ml {
class Model;
}
class NeuTtsBpeTokenizer;

// The loaded NeuTTS model set: the prefill and stateful decode language models, the codec decoder and the
// tokenizer, with the folder that also holds the four speaker references (read at every synthesis).
struct NeuTtsModels {
    // The speaker references, in the order of NeuTtsConstants::speakers.
    static constexpr std::array<std::string_view, 4> speakerFiles{"samples/emily.json", "samples/paul.json",
                                                                  "samples/sophie.json", "samples/steven.json"};

    std::shared_ptr<const platform::ml::Model> prefill;
    std::shared_ptr<const platform::ml::Model> decode;
    std::shared_ptr<const platform::ml::Model> codec;
    std::shared_ptr<const NeuTtsBpeTokenizer> tokenizer;
    std::filesystem::path repoDir;

    // Makes sure the three bundles, "tokenizer.json" and the speaker references are in <directory or the
    // synthesis cache's "Models">/<repository folder>: when one is missing, downloads the repository and
    // then fetches each missing speaker file alone (a plain GET without credentials, written whole or not
    // at all); a complete folder touches no network. Loads the prefill on all compute units, the decode
    // model on CPU and GPU and the codec on CPU and Neural Engine, then reads the tokenizer. Download,
    // HTTP status, file, model-loading and tokenizer errors pass unchanged.
    static NeuTtsModels load(const std::optional<std::filesystem::path> &directory,
                             const DownloadProgressHandler &progressHandler = {},
                             const platform::CancellationToken &cancellation = {});
};

} // namespace sonvale
