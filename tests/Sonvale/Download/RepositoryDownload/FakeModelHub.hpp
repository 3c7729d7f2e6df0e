#pragma once

#include "Sonvale/Repo.hpp"
#include "support/hub/HubTestServer.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sonvale::testing {

// One hub repository at one revision on a loopback server: folder listings generated from its files
// (each with its size and SHA-256), and the files themselves with ranges. Records which files were
// fetched and how many transfers ran at once.
class FakeModelHub {
public:
    FakeModelHub(Repo repo, std::string revision);

    // A file and its content, by its path from the repository root.
    void add(const std::string &path, const std::string &content);
    // Stops serving a file: it is then answered as missing.
    void remove(const std::string &path);
    // An extra raw entry in the listing of `folder` ("" for the root), served whatever it says.
    void addListingEntry(const std::string &folder, const std::string &json);
    // A file whose transfer fails with this status.
    void fail(const std::string &path, int status);
    // Each file answer waits this long first, so that transfers overlap.
    void setFileDelay(std::chrono::milliseconds delay);
    // Each file answer waits until this many transfers have been under way at once (or, when the client
    // never starts so many, until kPatience has passed), however slowly a busy machine starts them.
    void holdFilesUntilConcurrent(int transfers);
    // Extra wait before a scripted failure is answered, so transfers started beside it are surely under way.
    void setFailureDelay(std::chrono::milliseconds delay);
    // Bodies go out in chunks with pauses, so that a download lasts a while.
    void setTrickle(std::size_t chunk, std::chrono::milliseconds pause);
    // A file that sends its first bytes and then stalls until the client leaves.
    void stall(const std::string &path);
    // The next transfer of a file sends `bytes` bytes and then waits until resumeTransfers() (or until
    // kPatience has passed) before it sends the rest; later transfers go straight through.
    void pauseNextTransfer(const std::string &path, std::size_t bytes);
    // Waits until `count` transfers in all have paused so; false when they have not within kPatience.
    bool waitForPauses(int count);
    // Lets every paused transfer go on (to a client that may have gone).
    void resumeTransfers();

    // What the hub serves for the path, if anything.
    std::optional<std::string> content(const std::string &path) const;
    std::string baseURL() const { return server_->baseURL(); }
    // The file paths fetched, in order of request.
    std::vector<std::string> fetchedFiles() const;
    void resetStatistics();
    int maxConcurrentTransfers() const { return maxInFlight_; }
    std::size_t requestCount() const { return server_->requestCount(); }
    // Every request as the server read it, listings included.
    std::vector<RecordedRequest> requests() const { return server_->requests(); }

private:
    ScriptedResponse answer(const RecordedRequest &request);
    ScriptedResponse listing(const std::string &folder) const;
    ScriptedResponse file(const RecordedRequest &request, const std::string &path);

    Repo repo_;
    std::string revision_;
    std::map<std::string, std::string> files_;
    std::map<std::string, std::vector<std::string>> extraEntries_;
    std::map<std::string, int> failures_;
    std::set<std::string> stalled_;
    std::map<std::string, std::size_t> pauseNext_;
    int pauses_ = 0;
    bool resumed_ = false;
    std::chrono::milliseconds fileDelay_{0};
    std::chrono::milliseconds failureDelay_{0};
    int heldUntilConcurrent_ = 0;
    std::size_t trickleChunk_ = 0;
    std::chrono::milliseconds tricklePause_{0};

    mutable std::mutex mutex_;
    std::condition_variable transfersChanged_;
    std::vector<std::string> fetched_;
    std::atomic<int> inFlight_{0};
    std::atomic<int> maxInFlight_{0};
    std::unique_ptr<HubTestServer> server_;
};

} // namespace sonvale::testing
