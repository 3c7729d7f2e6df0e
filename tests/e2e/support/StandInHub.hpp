#pragma once

#include "FakeModelHub.hpp"
#include "Sonvale/Repo.hpp"
#include "support/TemporaryDirectory.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sonvale::testing {

// A generated model repository served by a loopback hub under its repository path and pinned revision,
// with an empty model store. While it lives, REGISTRY_URL points this process at the hub and
// XDG_DATA_HOME at the store's root; child processes get the same through environment().
class StandInHub {
public:
    enum class Models { standIn, realSize };
    // Writes a repository's files into the folder it is given.
    using RepositoryWriter = std::function<void(const std::filesystem::path &folder)>;

    // The offline diarizer's repository.
    explicit StandInHub(Models models = Models::standIn);
    // Any engine's repository, as `writeRepository` makes it.
    StandInHub(Repo repo, const RepositoryWriter &writeRepository);
    ~StandInHub();
    StandInHub(const StandInHub &) = delete;
    StandInHub &operator=(const StandInHub &) = delete;

    // "REGISTRY_URL=…" and "XDG_DATA_HOME=…", for a process started by the test.
    std::vector<std::string> environment() const;
    // Where the package keeps the repository's files: <data home>/Sonvale/Models/<repository folder>.
    std::filesystem::path repositoryFolder() const;
    // File paths fetched from the hub so far, in order.
    std::vector<std::string> fetchedFiles() const { return hub_->fetchedFiles(); }

private:
    struct SavedVariable {
        std::string name;
        std::optional<std::string> value;
    };
    void setVariable(const std::string &name, const std::string &value);

    Repo repo_;
    TemporaryDirectory scratch_;
    std::unique_ptr<FakeModelHub> hub_;
    std::vector<SavedVariable> saved_;
};

} // namespace sonvale::testing
