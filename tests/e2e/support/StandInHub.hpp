#pragma once

#include "FakeModelHub.hpp"
#include "Sonvale/Repo.hpp"
#include "support/TemporaryDirectory.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sonvale::testing {

// A generated repository (the diarizer's by default) served by a loopback hub under its repository path
// and pinned revision, with an empty model store. While it lives, REGISTRY_URL points this process at
// the hub and XDG_DATA_HOME at the store's root, and with `Home::temporary` HOME at an empty folder (the
// synthesis engines keep their models below the home); child processes get the same through
// environment().
class StandInHub {
public:
    enum class Models { standIn, realSize };
    enum class Home { kept, temporary };
    // Fills a folder with the files a repository holds.
    using RepositoryWriter = std::function<void(const std::filesystem::path &folder)>;

    explicit StandInHub(Models models = Models::standIn);
    // Any repository's files (by path from its root), served the same way.
    StandInHub(Repo repo, const std::map<std::string, std::string> &files);
    // Any generated repository, served as `repo`.
    StandInHub(Repo repo, const RepositoryWriter &writeRepository, Home home = Home::kept);
    ~StandInHub();
    StandInHub(const StandInHub &) = delete;
    StandInHub &operator=(const StandInHub &) = delete;

    // "REGISTRY_URL=…", "XDG_DATA_HOME=…" and with a temporary home "HOME=…", for a process started by
    // the test.
    std::vector<std::string> environment() const;
    // The temporary home (whether or not HOME points at it).
    std::filesystem::path homeFolder() const;
    // Where the package keeps the repository's files: <data home>/Sonvale/Models/<repository folder>.
    std::filesystem::path repositoryFolder() const;
    // File paths fetched from the hub so far, in order.
    std::vector<std::string> fetchedFiles() const { return hub_->fetchedFiles(); }
    // An extra raw entry in the listing of `folder` ("" for the root), served whatever it says.
    void addListingEntry(const std::string &folder, const std::string &json) { hub_->addListingEntry(folder, json); }
    // A file (by path from the repository root) whose transfer fails with this status from now on.
    void fail(const std::string &path, int status) { hub_->fail(path, status); }
    // The next transfer of a file pauses after `bytes` bytes until resumeTransfers().
    void pauseNextTransfer(const std::string &path, std::size_t bytes) { hub_->pauseNextTransfer(path, bytes); }
    // Waits until `count` transfers in all have paused; false when they have not within kPatience.
    bool waitForPauses(int count) { return hub_->waitForPauses(count); }
    void resumeTransfers() { hub_->resumeTransfers(); }
    // Requests answered so far, listings included.
    std::size_t requestCount() const { return hub_->requestCount(); }

private:
    struct SavedVariable {
        std::string name;
        std::optional<std::string> value;
    };
    void setVariable(const std::string &name, const std::string &value);
    void serve(const std::map<std::string, std::string> &files);

    Repo repo_;
    TemporaryDirectory scratch_;
    bool temporaryHome_ = false;
    std::unique_ptr<FakeModelHub> hub_;
    std::vector<SavedVariable> saved_;
};

} // namespace sonvale::testing
