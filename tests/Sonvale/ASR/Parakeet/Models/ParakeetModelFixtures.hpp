#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "support/LogCapture.hpp"

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace sonvale::testing {

class FakeModelHub;

// A tiny compiled bundle that the runtime loads; written once per folder.
void writeTinyModel(const std::filesystem::path &bundle);
// Copies `bundle` into the hub's repository under `name`.
void publishModel(FakeModelHub &hub, const std::string &name, const std::filesystem::path &bundle);
// Copies `bundle` to folder/name.
void installModel(const std::filesystem::path &folder, const std::string &name, const std::filesystem::path &bundle);
// A JSON array of `count` distinct pieces, so ids 0 to count - 1.
std::string vocabularyArray(int count);
void writeText(const std::filesystem::path &file, const std::string &text);

// The messages logged at `level` under the model set's category.
std::vector<std::string> asrModelsMessages(const LogCapture &logs, AppLogger::Level level);
bool anyStartsWith(const std::vector<std::string> &lines, const std::string &prefix);

// Records every hub call of the model set and forwards it to the loader that was in place (the model
// hub), or answers it with a script; the previous loader comes back on destruction.
class RecordingHubLoader {
public:
    struct Call {
        Repo repo;
        std::string fileName;
        std::filesystem::path directory;
        platform::ml::MLComputeUnits computeUnits;
        std::optional<std::string> variant;
        bool operator==(const Call &) const = default;
    };

    explicit RecordingHubLoader(AsrModels::HubLoader script = {});
    ~RecordingHubLoader();
    RecordingHubLoader(const RecordingHubLoader &) = delete;
    RecordingHubLoader &operator=(const RecordingHubLoader &) = delete;

    std::vector<Call> calls() const;

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    AsrModels::HubLoader previous_;
};

// Repository and revision overrides of the catalogue for the object's lifetime; none afterwards.
class ScopedRegistryOverrides {
public:
    ScopedRegistryOverrides(ModelRegistry::Overrides repositories, ModelRegistry::Overrides revisions) {
        ModelRegistry::setRepoOverrides(std::move(repositories));
        ModelRegistry::setRevisionOverrides(std::move(revisions));
    }
    ~ScopedRegistryOverrides() {
        ModelRegistry::setRepoOverrides({});
        ModelRegistry::setRevisionOverrides({});
    }
    ScopedRegistryOverrides(const ScopedRegistryOverrides &) = delete;
    ScopedRegistryOverrides &operator=(const ScopedRegistryOverrides &) = delete;
};

// The host reports this operating-system version to the platform check while the object lives.
class ScopedOperatingSystemVersion {
public:
    explicit ScopedOperatingSystemVersion(std::optional<AsrModels::OperatingSystemVersion> version);
    ~ScopedOperatingSystemVersion();
    ScopedOperatingSystemVersion(const ScopedOperatingSystemVersion &) = delete;
    ScopedOperatingSystemVersion &operator=(const ScopedOperatingSystemVersion &) = delete;

private:
    AsrModels::OperatingSystemVersionSource previous_;
};

} // namespace sonvale::testing
