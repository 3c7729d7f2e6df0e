/*
 * Answers a test server's requests for one repository out of tables held in memory, with delays,
 * failures and pauses that a test scripts. The server calls answer() on its own threads, which
 * routes a request to listing() or file() by its path. The tables are shared with the test's
 * thread under mutex_, and transfersChanged_ wakes transfers that are held or paused as well as a
 * test waiting for them. A pause is armed with pauseNextTransfer() before the download starts,
 * then awaited with waitForPauses() and ended with resumeTransfers().
 */
#include "FakeModelHub.hpp"

#include "platform/crypto/Digest.hpp"
#include "support/Patience.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

namespace sonvale::testing {

namespace {

using platform::crypto::Digest;

// Searching backwards from position 0 can match nowhere but at the start. An empty prefix matches
// any text, which listing() relies on for the root.
bool startsWith(const std::string &text, const std::string &prefix) {
    return text.rfind(prefix, 0) == 0;
}

std::string percentDecoded(const std::string &text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs two characters after the percent sign; a cut-off escape at the end is copied as it
        // stands. In "a%20b" the sign is at 1, a space is added, and the index moves on to the
        // "b".
        if (text[i] == '%' && i + 2 < text.size()) {
            decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

} // namespace

// The handler captures this and may run as soon as the server exists. server_ is therefore the
// last member declared: the tables and the mutex are built before it and destroyed after it.
FakeModelHub::FakeModelHub(Repo repo, std::string revision)
    : repo_(repo), revision_(std::move(revision)),
      server_(std::make_unique<HubTestServer>([this](const RecordedRequest &request) { return answer(request); },
                                              HubTestServer::Limits{.maxRequests = 1024})) {}

// Tests change what the hub serves while it answers on its own threads: every table is read and
// written under the lock.
void FakeModelHub::add(const std::string &path, const std::string &content) {
    std::lock_guard lock(mutex_);
    files_[path] = content;
}

void FakeModelHub::remove(const std::string &path) {
    std::lock_guard lock(mutex_);
    files_.erase(path);
}

void FakeModelHub::addListingEntry(const std::string &folder, const std::string &json) {
    std::lock_guard lock(mutex_);
    // Kept as text and parsed when the listing is served, so each entry must be valid JSON by
    // itself; a parse error would be thrown there, not here.
    extraEntries_[folder].push_back(json);
}

void FakeModelHub::fail(const std::string &path, int status) {
    std::lock_guard lock(mutex_);
    // Failures are looked up before files, so the path needs no content and a file added under it
    // stays hidden.
    failures_[path] = status;
}

void FakeModelHub::setFileDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    fileDelay_ = delay;
}

void FakeModelHub::holdFilesUntilConcurrent(int transfers) {
    std::lock_guard lock(mutex_);
    // The default 0 holds nothing, as the peak is never below it.
    heldUntilConcurrent_ = transfers;
}

void FakeModelHub::setFailureDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    failureDelay_ = delay;
}

void FakeModelHub::setTrickle(std::size_t chunk, std::chrono::milliseconds pause) {
    std::lock_guard lock(mutex_);
    trickleChunk_ = chunk;
    tricklePause_ = pause;
}

void FakeModelHub::stall(const std::string &path) {
    std::lock_guard lock(mutex_);
    stalled_.insert(path);
}

void FakeModelHub::pauseNextTransfer(const std::string &path, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    pauseNext_[path] = bytes;
    // One flag serves all paused transfers. Without lowering it, a pause armed after an earlier
    // resumeTransfers() would end at once.
    resumed_ = false;
}

bool FakeModelHub::waitForPauses(int count) {
    std::unique_lock lock(mutex_);
    // pauses_ counts from construction and is not reset, so a test waiting for its second pause
    // passes 2. On timeout the result is the condition's last value.
    return transfersChanged_.wait_for(lock, kPatience, [&] { return pauses_ >= count; });
}

void FakeModelHub::resumeTransfers() {
    std::lock_guard lock(mutex_);
    resumed_ = true;
    transfersChanged_.notify_all();
}

std::optional<std::string> FakeModelHub::content(const std::string &path) const {
    std::lock_guard lock(mutex_);
    const auto found = files_.find(path);
    return found == files_.end() ? std::nullopt : std::optional(found->second);
}

// Clears the fetch record and the peak, not the pause count or the scripted behaviour. With the
// peak back at 0, holdFilesUntilConcurrent() holds transfers afresh.
void FakeModelHub::resetStatistics() {
    std::lock_guard lock(mutex_);
    fetched_.clear();
    maxInFlight_ = 0;
}

std::vector<std::string> FakeModelHub::fetchedFiles() const {
    std::lock_guard lock(mutex_);
    return fetched_;
}

ScriptedResponse FakeModelHub::answer(const RecordedRequest &request) {
    const std::string path = request.path();
    const std::string listingPrefix = "/api/models/" + repo_.remotePath() + "/tree/" + revision_;
    const std::string filePrefix = "/" + repo_.remotePath() + "/resolve/" + revision_ + "/";
    if (path == listingPrefix)
        return listing("");
    // The added slash keeps revision "v1" from matching a request for "v10". Prefixes are compared
    // with the path as sent, and just the remainder is decoded.
    if (startsWith(path, listingPrefix + "/"))
        return listing(percentDecoded(path.substr(listingPrefix.size() + 1)));
    if (startsWith(path, filePrefix))
        return file(request, percentDecoded(path.substr(filePrefix.size())));
    return ScriptedResponse::text(404, R"({"error":"not found"})");
}

// Builds one level of the tree from flat paths. With files "a/x", "a/y" and "b", the root lists
// folder "a" once and then file "b". A folder without files gives an empty array with status 200,
// not 404.
ScriptedResponse FakeModelHub::listing(const std::string &folder) const {
    const std::string prefix = folder.empty() ? "" : folder + "/";
    std::lock_guard lock(mutex_);
    nlohmann::json entries = nlohmann::json::array();
    std::set<std::string> folders;
    for (const auto &[path, content] : files_) {
        if (!startsWith(path, prefix))
            continue;
        const std::string rest = path.substr(prefix.size());
        const auto slash = rest.find('/');
        if (slash != std::string::npos) {
            // insert() reports false for a folder already seen, so its second file adds no second
            // entry.
            if (folders.insert(rest.substr(0, slash)).second)
                entries.push_back({{"type", "directory"}, {"path", prefix + rest.substr(0, slash)}});
            continue;
        }
        entries.push_back({{"type", "file"},
                           {"path", path},
                           {"size", content.size()},
                           {"lfs", {{"oid", Digest::hex(Digest::Algorithm::sha256, content)}}}});
    }
    if (const auto extra = extraEntries_.find(folder); extra != extraEntries_.end())
        for (const auto &entry : extra->second)
            entries.push_back(nlohmann::json::parse(entry));
    return ScriptedResponse::text(200, entries.dump(), {{"Content-Type", "application/json"}});
}

ScriptedResponse FakeModelHub::file(const RecordedRequest &request, const std::string &path) {
    std::unique_lock lock(mutex_);
    // Recorded before any wait or lookup, so failed and missing files count as fetched too.
    fetched_.push_back(path);
    // The delays are copied under the lock because the sleeps run without it; sleeping with it
    // held would block the other transfers and make them run one by one.
    const auto fileDelay = fileDelay_, failureDelay = failureDelay_;
    lock.unlock();
    const int running = ++inFlight_;
    // Raises the peak to running unless another thread has already gone higher. A failed exchange
    // reloads seen: with running 3, a peak just raised to 2 is tried again, while one raised to 4
    // ends the loop.
    for (int seen = maxInFlight_; running > seen && !maxInFlight_.compare_exchange_weak(seen, running);)
        ;
    // The peak changes outside the lock, so the lock is taken before notifying; otherwise a
    // transfer between its check and its sleep could miss the wake-up.
    lock.lock();
    transfersChanged_.notify_all();
    // Tests the peak, not the current count: with 3 wanted, the third transfer frees the first
    // two, and later ones are not held.
    transfersChanged_.wait_for(lock, kPatience, [this] { return maxInFlight_ >= heldUntilConcurrent_; });
    lock.unlock();
    std::this_thread::sleep_for(fileDelay);
    --inFlight_;
    // The tables are read after the waits, so a file removed or failed meanwhile is answered in
    // its new state.
    lock.lock();
    if (const auto failure = failures_.find(path); failure != failures_.end()) {
        const int status = failure->second;
        lock.unlock();
        std::this_thread::sleep_for(failureDelay);
        return ScriptedResponse::text(status, "failure");
    }
    const auto found = files_.find(path);
    if (found == files_.end())
        return ScriptedResponse::text(404, "Entry not found");
    // The tag is made from the path, so it stays the same when add() replaces the content.
    auto response = HubTestServer::serveContent(request, found->second, {{"ETag", "\"" + path + "\""}});
    response.trickleChunk = trickleChunk_;
    response.tricklePause = tricklePause_;
    if (stalled_.count(path))
        response.stallAfter = 1;
    if (const auto pause = pauseNext_.find(path); pause != pauseNext_.end()) {
        // Sent in two pieces; the wait before the second one is the pause.
        response.trickleChunk = std::max<std::size_t>(pause->second, 1);
        response.tricklePause = std::chrono::milliseconds(0);
        // Runs while the body is being sent, after file() has returned and released its lock, so
        // it takes the lock anew. The call with nothing sent is skipped, the next one waits, and
        // paused lets the rest through. The minimum of one byte above makes a pause at 0 bytes
        // come after the first byte.
        response.beforeEachPiece = [this, paused = false](std::size_t sent) mutable {
            if (sent == 0 || paused)
                return;
            paused = true;
            std::unique_lock pauseLock(mutex_);
            ++pauses_;
            transfersChanged_.notify_all();
            transfersChanged_.wait_for(pauseLock, kPatience, [this] { return resumed_; });
        };
        // Used up while the lock is still held, so of two simultaneous transfers of the same file
        // just one pauses.
        pauseNext_.erase(pause);
    }
    return response;
}

} // namespace sonvale::testing
