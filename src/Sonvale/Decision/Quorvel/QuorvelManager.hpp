#pragma once

#include "Sonvale/Decision/Quorvel/QuorvelResult.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "platform/core/CancellationToken.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sonvale {
namespace platform::ml {
class Model;
class MLFeatureProvider;
struct MLModelDescription;
} // namespace platform::ml

// Picks one of 2 to 32 option texts for a context text with a small byte-level model, and gives a
// probability for every option. The texts reach the model as raw UTF-8 bytes within fixed budgets.
// Scoring calls on one manager run one at a time; several managers score in parallel.
class QuorvelManager {
public:
    static constexpr long long contextByteLimit = 224;
    static constexpr long long optionByteLimit = 96;
    static constexpr long long maximumOptions = 32;

    // Checks the model against the contract (QuorvelError::invalidModel when it does not fit).
    explicit QuorvelManager(std::shared_ptr<const platform::ml::Model> model);

    // The model of the store's quorvel repository below `cacheDirectory` (the models root when absent),
    // downloaded when missing. A model that does not fit the contract is refused for good: the cached
    // copy is neither purged nor downloaded again.
    static std::unique_ptr<QuorvelManager>
    load(const std::optional<std::filesystem::path> &cacheDirectory = std::nullopt,
         platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all,
         const DownloadProgressHandler &progressHandler = {});

    // The model of a compiled folder (".mlmodelc") or of a package (".mlpackage", compiled first) at a
    // local location: a "file://" URL or a path. Extensions are compared case-sensitively.
    static std::unique_ptr<QuorvelManager> loadFrom(const std::string &location,
                                                    platform::ml::MLComputeUnits computeUnits);

    // Throws the cancellation error when `cancellation` is already cancelled, QuorvelError for bad texts
    // or outputs, and the runtime's errors unchanged.
    QuorvelResult score(const std::string &context, const std::vector<std::string> &options,
                        const platform::CancellationToken &cancellation = {}) const;
    // The models root `load` reads below when given none: the model store, else a temporary folder.
    static std::filesystem::path defaultCacheDirectory();

private:
    static void validateModel(const platform::ml::MLModelDescription &description);
    static std::vector<float> readOutput(const std::string &name, const platform::ml::MLFeatureProvider &prediction);

    std::shared_ptr<const platform::ml::Model> model_;
    mutable std::mutex scoring_; // one prediction at a time, as the manager's executor would
};

} // namespace sonvale
