/*
 * Answers hub requests from in-memory file maps, so download code can run against a repository
 * whose contents the test controls. Construction copies the published files, starts the server and
 * points the process-wide registry and pins at it; destruction undoes this, so two of these hubs
 * should not be alive at once. Requests arrive in answer, which passes tree listings to listing
 * and looks up file downloads by revision. The setters, the counters and answer share one mutex,
 * so a test may change the contents while the server is running.
 */
#include "KokoroV3Hub.hpp"

#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/Download/HFClient.hpp"
#include "kokoro-standins/KokoroMandarinStandIns.hpp"
#include "platform/crypto/Digest.hpp"
#include "support/TemporaryDirectory.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <set>

namespace sonvale::testing {

namespace {

using platform::crypto::Digest;

// The limit itself still counts as small: 1024 bytes get a git blob id, 1025 bytes a large-file
// entry.
constexpr std::size_t kLargeFileBytes = 1024;

// Git hashes a blob as "blob ", the size in decimal, a zero byte and then the contents. The zero
// byte needs its explicit length of 1, since a string view built from the bare literal would be
// empty.
std::string gitBlobId(const std::string &bytes) {
    Digest blob(Digest::Algorithm::sha1);
    blob.update("blob " + std::to_string(bytes.size()));
    blob.update(std::string_view("\0", 1));
    blob.update(bytes);
    return blob.finalHex();
}

// Returns the raw value without percent-decoding, or an empty string if the key is absent:
// "/t?limit=5&cursor=2" with "cursor" gives "2". Matching starts at parameter boundaries, so a key
// that merely ends in the same letters is not taken.
std::string queryValue(const std::string &target, const std::string &key) {
    const auto query = target.find('?');
    if (query == std::string::npos)
        return {};
    const std::string marker = key + "=";
    for (std::size_t start = query + 1; start < target.size();) {
        const std::size_t end = std::min(target.find('&', start), target.size());
        if (target.compare(start, marker.size(), marker) == 0)
            return target.substr(start + marker.size(), end - start - marker.size());
        start = end + 1;
    }
    return {};
}

// The converters' side files of the stand-in repository, by path from its root: the Mandarin and
// Japanese assets and an English lexicon of one word ("hello").
const std::map<std::string, std::string> &languageAssets() {
    // Built on first use and shared by all hubs in the process. The contents are held in memory,
    // so serving them does not depend on the scratch folder.
    static const std::map<std::string, std::string> files = [] {
        namespace fs = std::filesystem;
        TemporaryDirectory scratch;
        kokorostandins::writeMandarinAndJapaneseAssets(scratch.path());
        std::map<std::string, std::string> read;
        for (const auto &entry : fs::recursive_directory_iterator(scratch.path()))
            if (entry.is_regular_file()) {
                std::ifstream in(entry.path(), std::ios::binary);
                read[fs::relative(entry.path(), scratch.path()).generic_string()] =
                    std::string(std::istreambuf_iterator<char>(in), {});
            }
        read["us_lexicon_cache.json"] = R"({"lower": {"hello": ["h", "ə", "l", "ˈ", "O"]}, "caseSensitive": {}})";
        return read;
    }();
    return files;
}

} // namespace

const kokorostandins::V3Repository &KokoroV3Hub::repository() {
    static const kokorostandins::V3Repository built = [] {
        TemporaryDirectory scratch;
        return kokorostandins::buildV3Repository(scratch.path(), Repo(Repo::kokoroAne).remotePath());
    }();
    return built;
}

KokoroAneV3Assets::Pins KokoroV3Hub::pins() {
    return pins(repository());
}

KokoroAneV3Assets::Pins KokoroV3Hub::pins(const kokorostandins::V3Repository &published) {
    const auto digest = [&](const std::string &language) {
        const auto found = published.manifestSha256.find(language);
        return found == published.manifestSha256.end() ? std::string() : found->second;
    };
    KokoroAneV3Assets::Pins pins;
    pins.v3Revision = published.v3Revision;
    pins.baseRevision = published.baseRevision;
    pins.englishManifestSha256 = digest("en");
    pins.mandarinManifestSha256 = digest("zh");
    pins.japaneseManifestSha256 = digest("ja");
    pins.englishVocabBytes = published.englishVocabBytes;
    pins.englishVocabSha256 = published.englishVocabSha256;
    return pins;
}

KokoroV3Hub::KokoroV3Hub() : KokoroV3Hub(repository()) {}

// The file maps are copies, so replaceFile affects this hub and leaves the shared repository as
// built. The pins are still taken from the published build.
KokoroV3Hub::KokoroV3Hub(const kokorostandins::V3Repository &published)
    : published_(published), v3Files_(published.v3Files), baseFiles_(published.baseFiles) {
    // The handler captures this and reads the maps, so the server starts after they are filled.
    server_ = std::make_unique<HubTestServer>([this](const RecordedRequest &request) { return answer(request); },
                                              HubTestServer::Limits{.maxRequests = 20'000});
    ModelRegistry::setBaseURL(server_->baseURL());
    HFClient::setOfflineMode(false);
    KokoroAneV3Assets::setPins(pins(published_));
}

KokoroV3Hub::~KokoroV3Hub() {
    // The server stops first, so that requests no longer reach this object while the global
    // settings are reset and the members go away.
    server_->stop();
    KokoroAneV3Assets::setPins(std::nullopt);
    HFClient::setOfflineMode(false);
    ModelRegistry::clearBaseURL();
}

void KokoroV3Hub::setPageSize(int entries) {
    std::lock_guard lock(mutex_);
    pageSize_ = entries;
}

void KokoroV3Hub::setPageScript(PageScript script) {
    std::lock_guard lock(mutex_);
    pageScript_ = std::move(script);
}

// A path found in neither map is added to the base revision. The pins are not recomputed, so
// replaced bytes can be used to provoke a digest mismatch.
void KokoroV3Hub::replaceFile(const std::string &path, const std::string &content) {
    std::lock_guard lock(mutex_);
    (v3Files_.count(path) ? v3Files_ : baseFiles_)[path] = content;
}

void KokoroV3Hub::setOnFetch(std::function<void(const std::string &)> onFetch) {
    std::lock_guard lock(mutex_);
    onFetch_ = std::move(onFetch);
}

std::vector<std::string> KokoroV3Hub::fetchedFiles() const {
    std::lock_guard lock(mutex_);
    return fetched_;
}

std::size_t KokoroV3Hub::listingRequests() const {
    std::lock_guard lock(mutex_);
    return listings_;
}

ScriptedResponse KokoroV3Hub::answer(const RecordedRequest &request) {
    const std::string repo = Repo(Repo::kokoroAne).remotePath();
    const auto &published = published_;
    const std::string path = request.path();
    const std::string listingPrefix = "/api/models/" + repo + "/tree/" + published.baseRevision + "/";
    // Held until the response is built, so listing and both callbacks run under it; the mutex is
    // not recursive, and locking it again there would deadlock.
    std::lock_guard lock(mutex_);
    if (path.starts_with(listingPrefix))
        return listing(request, path.substr(listingPrefix.size()));
    static const std::string head = "main";
    using Served = std::pair<const std::string *, const std::map<std::string, std::string> *>;
    for (const auto &[revision, files] :
         {Served{&published.v3Revision, &v3Files_}, Served{&published.baseRevision, &baseFiles_},
          Served{&head, &languageAssets()}}) {
        const std::string filePrefix = "/" + repo + "/resolve/" + *revision + "/";
        if (!path.starts_with(filePrefix))
            continue;
        const std::string file = path.substr(filePrefix.size());
        const auto found = files->find(file);
        // The revision matched, so a missing file ends in 404 and is not looked for at another
        // revision.
        if (found == files->end())
            break;
        // Recorded before the callback runs and only for files that exist, so failed lookups do
        // not appear in fetchedFiles.
        fetched_.push_back(file);
        if (onFetch_)
            onFetch_(file);
        return HubTestServer::serveContent(request, found->second);
    }
    return ScriptedResponse::text(404, "Entry not found");
}

ScriptedResponse KokoroV3Hub::listing(const RecordedRequest &request, const std::string &folder) {
    // The first request has no cursor, and atoi turns the empty string into page 0.
    const int page = std::atoi(queryValue(request.target, "cursor").c_str());
    // Scripted answers count as listing requests too.
    ++listings_;
    if (pageScript_)
        if (auto scripted = pageScript_(page, request))
            return *scripted;

    nlohmann::json entries = nlohmann::json::array();
    std::set<std::string> folders;
    for (const auto &[path, bytes] : baseFiles_) {
        if (!path.starts_with(folder + "/"))
            continue;
        // Adds each parent folder once, ahead of its first file: listing "a" with "a/b/c.txt"
        // gives the directory "a/b" and then the file.
        for (auto slash = path.find('/', folder.size() + 1); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            if (folders.insert(path.substr(0, slash)).second)
                entries.push_back({{"type", "directory"}, {"path", path.substr(0, slash)}, {"oid", gitBlobId("")}});
        nlohmann::json entry{{"type", "file"}, {"path", path}, {"size", bytes.size()}};
        if (bytes.size() > kLargeFileBytes) {
            entry["oid"] = std::string(40, 'f');
            entry["lfs"] = {{"oid", Digest::hex(Digest::Algorithm::sha256, bytes)}, {"size", bytes.size()}};
        } else {
            entry["oid"] = gitBlobId(bytes);
        }
        entries.push_back(entry);
    }
    // Folders take up page slots as well. With 5 entries and a page size of 2, page 2 starts at
    // entry 4, holds one entry and gets no "Link" header.
    const std::size_t first = static_cast<std::size_t>(page) * static_cast<std::size_t>(pageSize_);
    nlohmann::json body = nlohmann::json::array();
    for (std::size_t i = first; i < entries.size() && i < first + static_cast<std::size_t>(pageSize_); ++i)
        body.push_back(entries[i]);
    platform::net::HTTPHeaders headers;
    if (first + static_cast<std::size_t>(pageSize_) < entries.size()) {
        // The cursor is the next page's index, read back by queryValue; the limit in the link has
        // no effect here, as pageSize_ sets the page length.
        const std::string next =
            server_->url(request.path() + "?recursive=true&limit=1000&cursor=" + std::to_string(page + 1));
        headers.set("Link", "<" + next + ">; rel=\"next\"");
    }
    return ScriptedResponse::text(200, body.dump(), headers);
}

} // namespace sonvale::testing
