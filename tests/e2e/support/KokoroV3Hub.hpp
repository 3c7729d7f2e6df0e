#pragma once

#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"
#include "kokoro-standins/KokoroV3Repository.hpp"
#include "support/hub/HubTestServer.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sonvale::testing {

// The published v3 Kokoro repository on a loopback hub: files at the v3 and the base revision, and the
// recursive tree listing of a base folder at the base revision in pages of `pageSize` entries chained by
// "Link" headers. Entries above 1 KiB are large-file entries (their outer "oid" is deliberately wrong);
// the others carry their git blob id. The converters' side files ("ANE-zh/assets", "ANE-zh/g2pw",
// "ANE-ja/assets" and a one-word "us_lexicon_cache.json") are served at the moving head, where the
// converters fetch them. While it lives the registry points at it, the process-wide v3 pins are the
// repository's and the hub is online.
class KokoroV3Hub {
public:
    // Replaces the answer to listing page `page` (0 first) of any listing; none keeps the real one.
    using PageScript = std::function<std::optional<ScriptedResponse>(int page, const RecordedRequest &request)>;

    KokoroV3Hub();
    // Serves another build of the repository (real-size models, say), which must outlive the hub.
    explicit KokoroV3Hub(const kokorostandins::V3Repository &published);
    ~KokoroV3Hub();
    KokoroV3Hub(const KokoroV3Hub &) = delete;
    KokoroV3Hub &operator=(const KokoroV3Hub &) = delete;

    // The repository as built, once per process.
    static const kokorostandins::V3Repository &repository();
    // The pins of that repository, or of another one (empty digests for the languages it leaves out).
    static KokoroAneV3Assets::Pins pins();
    static KokoroAneV3Assets::Pins pins(const kokorostandins::V3Repository &published);

    void setPageSize(int entries);
    void setPageScript(PageScript script);
    // Serves other bytes for a file at the v3 revision or the base revision (whichever has the path).
    void replaceFile(const std::string &path, const std::string &content);
    // Called with each file path as it is served (under the hub's lock: do not call back into the hub).
    void setOnFetch(std::function<void(const std::string &path)> onFetch);

    std::string baseURL() const { return server_->baseURL(); }
    std::size_t requestCount() const { return server_->requestCount(); }
    std::vector<RecordedRequest> requests() const { return server_->requests(); }
    // Paths fetched through "resolve" (without the revision), and listing pages, in order.
    std::vector<std::string> fetchedFiles() const;
    std::size_t listingRequests() const;

private:
    ScriptedResponse answer(const RecordedRequest &request);
    ScriptedResponse listing(const RecordedRequest &request, const std::string &folder);

    const kokorostandins::V3Repository &published_;
    std::map<std::string, std::string> v3Files_;
    std::map<std::string, std::string> baseFiles_;
    mutable std::mutex mutex_;
    int pageSize_ = 1000;
    PageScript pageScript_;
    std::function<void(const std::string &)> onFetch_;
    std::vector<std::string> fetched_;
    std::size_t listings_ = 0;
    std::unique_ptr<HubTestServer> server_;
};

} // namespace sonvale::testing
