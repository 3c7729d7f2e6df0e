// Preparing v3 roots and voices against the published v3 repository on a loopback hub.
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Shared/Download/HFClient.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"
#include "e2e/support/KokoroV3Hub.hpp"
#include "kokoro-standins/KokoroStandInRepository.hpp"
#include "platform/core/CancellationToken.hpp"
#include "support/ErrorText.hpp"
#include "support/FileContents.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
namespace v3 = KokoroAneV3Assets;
using testing::errorOf;
using testing::KokoroV3Hub;
using testing::readFile;
using testing::ScriptedResponse;
using testing::TemporaryDirectory;
using testing::writeFile;

// The text that download errors start with. Comparing the whole message also pins which step
// refused the file.
const std::string kDownloadFailed = "KokoroAne download failed: ";

// Gives 0 when the file cannot be examined. Two different inodes for one path show that the file
// was replaced by a new one and not written in place.
ino_t inodeOf(const fs::path &file) {
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
}

class KokoroV3AssetHub : public ::testing::Test {
protected:
    // Small pages make the base listing span several requests, so the ordinary tests follow its
    // next links too.
    KokoroV3AssetHub() { hub.setPageSize(9); }

    fs::path ensure(KokoroAneVariant variant = KokoroAneVariant::english,
                    const platform::CancellationToken &cancellation = {}) {
        return v3::ensure(variant, models.path(), cancellation);
    }
    fs::path root(KokoroAneVariant variant = KokoroAneVariant::english) const {
        return v3::cacheDirectory(variant, models.path());
    }
    std::size_t fetchedSoFar() const { return hub.fetchedFiles().size(); }
    // Takes a count obtained earlier from fetchedSoFar() and returns the paths fetched after it,
    // in order. The count must come from the same hub, since a larger one would step past the end.
    std::vector<std::string> fetchedSince(std::size_t count) const {
        const auto all = hub.fetchedFiles();
        return {all.begin() + static_cast<std::ptrdiff_t>(count), all.end()};
    }
    // Looks in the v3 set first and then in the base set. A path in neither makes at() throw, so a
    // mistyped name fails the test at once.
    const std::string &published(const std::string &path) const {
        const auto &repository = KokoroV3Hub::repository();
        const auto found = repository.v3Files.find(path);
        return found != repository.v3Files.end() ? found->second : repository.baseFiles.at(path);
    }

    KokoroV3Hub hub;
    TemporaryDirectory models;
};

// Every file of the published English set that a device keeps, by its path in the root.
std::map<std::string, std::string> expectedEnglishRoot() {
    const auto &repository = KokoroV3Hub::repository();
    std::map<std::string, std::string> files;
    // Drops the 7 characters of "ANE-v3/": "ANE-v3/fast/x" is expected at "fast/x". Other entries
    // of the set, such as notes, are left out unless they are named below.
    for (const auto &[path, bytes] : repository.v3Files)
        if (path.starts_with("ANE-v3/fast/") || path.starts_with("ANE-v3/decoder/"))
            files[path.substr(7)] = bytes;
    files["af_heart.bin"] = repository.v3Files.at("ANE-v3/af_heart.bin");
    files["manifest.json"] = repository.v3Files.at("ANE-v3/manifest.json");
    // The English vocabulary comes from the base files, not from the v3 set.
    files["vocab.json"] = repository.baseFiles.at("ANE/vocab.json");
    // Drops the 4 characters of "ANE/" and puts the model folders below base/:
    // "ANE/KokoroVocoder.mlpackage/Manifest.json" becomes
    // "base/KokoroVocoder.mlpackage/Manifest.json".
    for (const auto &[path, bytes] : repository.baseFiles)
        if (path.starts_with("ANE/Kokoro"))
            files["base/" + path.substr(4)] = bytes;
    return files;
}

TEST_F(KokoroV3AssetHub, FillsAnEmptyRootThenVerifiesWithoutAnyRequest) {
    const fs::path filled = ensure();
    EXPECT_EQ(filled, root());
    for (const auto &[path, bytes] : expectedEnglishRoot())
        EXPECT_EQ(readFile(filled / path), bytes) << path;
    EXPECT_FALSE(fs::exists(filled / "notes")) << "an entry no device needs is neither fetched nor written";
    EXPECT_TRUE(fs::exists(filled / "base-index-v3.json"));
    EXPECT_GT(hub.listingRequests(), 1u) << "the listing spans several pages";

    const auto manifest = readFile(filled / "manifest.json");
    const auto index = readFile(filled / "base-index-v3.json");
    // Contents, inodes and the request count are taken before the second call, to tell "rewritten
    // with the same bytes" from "left alone" and from "downloaded again".
    const ino_t manifestInode = inodeOf(filled / "manifest.json");
    const ino_t indexInode = inodeOf(filled / "base-index-v3.json");
    const std::size_t requests = hub.requestCount();
    EXPECT_EQ(ensure(), filled);
    EXPECT_EQ(hub.requestCount(), requests) << "a complete root makes no request";
    EXPECT_EQ(readFile(filled / "manifest.json"), manifest);
    EXPECT_EQ(readFile(filled / "base-index-v3.json"), index);
    EXPECT_NE(inodeOf(filled / "manifest.json"), manifestInode) << "rewritten, with the same content";
    EXPECT_NE(inodeOf(filled / "base-index-v3.json"), indexInode);
}

TEST_F(KokoroV3AssetHub, RepositoryOverridesDoNotApply) {
    // The overrides are shared by the whole process. errorOf() turns an exception into text, so
    // the saved ones are put back even when ensure() fails, and before anything is checked.
    const auto saved = ModelRegistry::repoOverrides();
    ModelRegistry::setRepoOverrides({{"Tallisk/kokoro-models-coreml", "Someone/elsewhere"}});
    const std::string error = errorOf([&] { ensure(KokoroAneVariant::japanese); });
    ModelRegistry::setRepoOverrides(saved);
    // errorOf() returns this text when nothing was thrown.
    EXPECT_EQ(error, "no error");
    for (const auto &request : hub.requests())
        EXPECT_EQ(request.target.find("Someone"), std::string::npos) << request.target;
}

TEST_F(KokoroV3AssetHub, RefetchesAChangedFileAndRefusesAWrongHubCopy) {
    ensure();
    const std::string path = "fast/KokoroAlbert_32.mlpackage/Data/com.apple.CoreML/weights/weight.bin";
    const std::string basePath = "base/KokoroVocoder.mlpackage/Manifest.json";
    for (const std::string &changed : {path, basePath}) {
        std::string bytes = readFile(root() / changed).value();
        // Flips one bit and keeps the size, so a comparison of sizes would miss the change; it
        // takes a checksum to find it. One file is from the v3 set and one from the base set.
        bytes[bytes.size() / 2] ^= 0x01;
        writeFile(root() / changed, bytes);
    }
    const std::size_t before = fetchedSoFar();
    ensure();
    // Exactly the two changed files are fetched, the v3 one before the base one; the intact files
    // cause no download.
    EXPECT_EQ(fetchedSince(before),
              (std::vector<std::string>{"ANE-v3/" + path, "ANE/KokoroVocoder.mlpackage/Manifest.json"}));
    EXPECT_EQ(readFile(root() / path), published("ANE-v3/" + path));

    std::string local = readFile(root() / path).value();
    local[7] ^= 0x01;
    writeFile(root() / path, local);
    std::string hubCopy = published("ANE-v3/" + path);
    // The hub's copy is damaged at another byte than the local one. Neither matches the manifest,
    // and the two can be told apart when the local file is read back.
    hubCopy[9] ^= 0x01;
    hub.replaceFile("ANE-v3/" + path, hubCopy);
    EXPECT_EQ(errorOf([&] { ensure(); }), kDownloadFailed + "Checksum mismatch: " + path);
    EXPECT_EQ(readFile(root() / path), local) << "the local file is left as it was";

    hub.replaceFile("ANE/KokoroTail_v2.mlmodelc/model.mil", "not the model");
    // Removing the local file forces a fetch of the replaced base model.
    fs::remove(root() / "base/KokoroTail_v2.mlmodelc/model.mil");
    // The v3 file is still damaged on disk and is checked before the base files. With a good copy
    // on the hub again, the call gets past it and reaches the base file.
    hub.replaceFile("ANE-v3/" + path, published("ANE-v3/" + path));
    // A base file is named by its path on the hub, whereas the v3 file above was named by its path
    // in the root.
    EXPECT_EQ(errorOf([&] { ensure(); }), kDownloadFailed + "Checksum mismatch: ANE/KokoroTail_v2.mlmodelc/model.mil");
}

TEST_F(KokoroV3AssetHub, ReplacesAChangedManifestOnlyAtTheEndOfASuccessfulCall) {
    ensure();
    std::string changed = readFile(root() / "manifest.json").value();
    // Alters the last byte and keeps the size. The choice between two characters guarantees a real
    // change even if the file already ends in a space.
    changed.back() = changed.back() == ' ' ? '\n' : ' ';
    writeFile(root() / "manifest.json", changed);
    fs::remove(root() / "af_heart.bin"); // the manifest step fetches it back from the v3 set
    // Makes the call fail after it has met the changed manifest, so the test can see whether the
    // manifest was replaced too early.
    hub.replaceFile("ANE-v3/af_heart.bin", "broken");
    EXPECT_EQ(errorOf([&] { ensure(); }), kDownloadFailed + "Checksum mismatch: af_heart.bin");
    // The failed call has left the changed manifest in place; the published one appears only after
    // the next call succeeds.
    EXPECT_EQ(readFile(root() / "manifest.json"), changed);

    hub.replaceFile("ANE-v3/af_heart.bin", published("ANE-v3/af_heart.bin"));
    ensure();
    EXPECT_EQ(readFile(root() / "manifest.json"), published("ANE-v3/manifest.json"));

    // Pins that no published manifest has: nothing the hub holds is accepted.
    v3::Pins wrong = KokoroV3Hub::pins();
    wrong.englishManifestSha256 = std::string(64, '0');
    v3::setPins(wrong);
    EXPECT_EQ(errorOf([&] { ensure(); }), kDownloadFailed + "Invalid pinned v3 manifest checksum");
}

TEST_F(KokoroV3AssetHub, EnglishVocabularyOfAnotherSizeIsReplacedFromTheBaseRevision) {
    ensure();
    const std::string vocab = published("ANE/vocab.json");
    // One variant is a byte short and the other a byte long, so a difference in either direction
    // has to trigger the replacement.
    for (const std::string &changed : {vocab.substr(0, vocab.size() - 1), vocab + " "}) {
        writeFile(root() / "vocab.json", changed);
        const std::size_t before = fetchedSoFar();
        ensure();
        // The vocabulary alone is fetched; the rest of the root is found complete.
        EXPECT_EQ(fetchedSince(before), std::vector<std::string>{"ANE/vocab.json"});
        EXPECT_EQ(readFile(root() / "vocab.json"), vocab);
    }
    fs::remove(root() / "vocab.json");
    // With no local file and a wrong copy on the hub, the call must fail without leaving the
    // refused bytes in the root.
    hub.replaceFile("ANE/vocab.json", vocab + " ");
    EXPECT_EQ(errorOf([&] { ensure(); }), kDownloadFailed + "Invalid English vocab checksum");
    EXPECT_FALSE(fs::exists(root() / "vocab.json"));
}

TEST_F(KokoroV3AssetHub, MandarinBaseFilesLandBelowBase) {
    const fs::path filled = ensure(KokoroAneVariant::mandarin);
    EXPECT_EQ(filled, root(KokoroAneVariant::mandarin));
    // Mandarin base models come from ANE-zh, while the vocabulary below comes from the v3 set's
    // own zh folder.
    EXPECT_EQ(readFile(filled / "base/KokoroNoise_v2.mlmodelc/model.mil"),
              published("ANE-zh/KokoroNoise_v2.mlmodelc/model.mil"));
    // This model is kept in its compiled .mlmodelc form only.
    EXPECT_FALSE(fs::exists(filled / "base/KokoroNoise_v2.mlpackage"));
    EXPECT_EQ(readFile(filled / "vocab.json"), published("ANE-v3/zh/vocab.json"));
    EXPECT_EQ(readFile(filled / "voices/zf_001.bin"), published("ANE-zh/voices/zf_001.bin"));
    const auto fetched = hub.fetchedFiles();
    EXPECT_EQ(std::count(fetched.begin(), fetched.end(), "ANE/vocab.json"), 0)
        << "Mandarin never looks at the English vocabulary";
}

TEST_F(KokoroV3AssetHub, CancellationBetweenFilesKeepsWhatWasWritten) {
    platform::CancellationSource source;
    int served = 0;
    // The callback runs as the hub serves a file, so the cancellation arrives during the 12th
    // fetch, with 11 files already served.
    hub.setOnFetch([&](const std::string &) {
        if (++served == 12)
            source.cancel();
    });
    const std::string error = errorOf([&] { ensure(KokoroAneVariant::english, source.token()); });
    // Leaves off the first letter to match the word with or without a capital.
    EXPECT_TRUE(error.find("ancel") != std::string::npos) << error;
    // The manifest is written at the end of a successful call, so its absence marks an unfinished
    // root.
    EXPECT_FALSE(fs::exists(root() / "manifest.json"));
    // Removed before the second call, which would otherwise go on counting in the same variable.
    hub.setOnFetch({});

    const auto firstRun = hub.fetchedFiles();
    ensure();
    const auto secondRun = fetchedSince(firstRun.size());
    // At most the file in flight when the call was cancelled is fetched again.
    std::size_t again = 0;
    // Counts the paths fetched in both runs. The manifest is left out because the cancelled call
    // never stored it, so it has to be fetched again.
    for (const auto &path : secondRun)
        again += std::count(firstRun.begin(), firstRun.end(), path) != 0 && path != "ANE-v3/manifest.json";
    EXPECT_LE(again, 1u);
    // Together with the limit above this shows real progress: at least 11 files were fetched
    // before the stop, and at most one of them had to be repeated.
    EXPECT_GE(firstRun.size(), 11u);
    for (const auto &[path, bytes] : expectedEnglishRoot())
        EXPECT_EQ(readFile(root() / path), bytes) << path;
}

// ---- The base listing

class KokoroV3Listing : public KokoroV3AssetHub {
protected:
    v3::Manifest manifest() const { return v3::Manifest::decode(published("ANE-v3/manifest.json")); }
    // baseIndex() is called here without ensure(), so the root folder has to be created first.
    fs::path listingRoot() const {
        fs::create_directories(root());
        return root();
    }
    std::string indexError() {
        return errorOf([&] { v3::baseIndex(manifest(), listingRoot()); });
    }
    // The real next link of page `page`, pointed elsewhere.
    void redirectNextLink(int page, const std::string &next) {
        // Replaces one page with an empty list whose Link header names `next`. For the other pages
        // the script returns no response, which leaves the hub to answer as usual.
        hub.setPageScript([this, page, next](int current, const testing::RecordedRequest &) {
            if (current != page)
                return std::optional<ScriptedResponse>();
            platform::net::HTTPHeaders headers;
            headers.set("Link", "<" + next + ">; rel=\"next\"");
            return std::optional(ScriptedResponse::text(200, "[]", headers));
        });
    }
};

TEST_F(KokoroV3Listing, SelectsCompleteModelFoldersAndCachesThem) {
    const auto entries = v3::baseIndex(manifest(), listingRoot());
    ASSERT_FALSE(entries.empty());
    for (const auto &entry : entries) {
        EXPECT_EQ(entry.type, "file");
        EXPECT_TRUE(entry.path.starts_with("ANE/Kokoro")) << entry.path;
    }
    // What is cached on disk decodes to the same entries that the call returned.
    EXPECT_EQ(v3::decodeTreeFiles(readFile(root() / "base-index-v3.json").value()), entries);

    // Offline, a result can come only from the cached index. Once that is deleted the call must
    // fail, and it must not leave an index behind.
    HFClient::setOfflineMode(true);
    EXPECT_EQ(v3::baseIndex(manifest(), root()), entries) << "the cached index needs no network";
    fs::remove(root() / "base-index-v3.json");
    EXPECT_NE(indexError(), "no error");
    EXPECT_FALSE(fs::exists(root() / "base-index-v3.json"));
}

TEST_F(KokoroV3Listing, RefusesPagesFromElsewhereRepeatedPagesAndOtherStatuses) {
    const std::string repoListing = hub.baseURL() + "/api/models/Tallisk/kokoro-models-coreml/";
    // Has to be the URL of the first request to the letter, since the repeated page is recognised
    // by its address.
    const std::string firstPage =
        repoListing + "tree/" + KokoroV3Hub::repository().baseRevision + "/ANE?recursive=true&limit=1000";
    struct Case {
        std::string next;
        std::string message;
    };
    // The first link leaves the host. The second repository name merely begins like the right one,
    // so comparing prefixes without the closing slash would accept it. The third is another
    // repository, and the last leads back to the start.
    const std::vector<Case> cases{
        {"http://127.0.0.2:1/api/models/Tallisk/kokoro-models-coreml/tree/x?cursor=2", "Invalid pagination URL"},
        {hub.baseURL() + "/api/models/Tallisk/kokoro-models-coreml-evil/tree/x", "Invalid pagination URL"},
        {hub.baseURL() + "/api/models/Tallisk/other/tree/x", "Invalid pagination URL"},
        {firstPage, "Repeated asset listing page"},
    };
    for (const Case &c : cases) {
        redirectNextLink(1, c.next);
        EXPECT_EQ(indexError(), kDownloadFailed + c.message) << c.next;
        EXPECT_FALSE(fs::exists(root() / "base-index-v3.json"));
    }
    // 206 and 304 are not error statuses, yet they are refused like 404 and 500. The status is
    // sent for page 1, so a good first page does not rescue the listing.
    for (const int status : {206, 304, 404, 500}) {
        hub.setPageScript([status](int page, const testing::RecordedRequest &) {
            return page == 1 ? std::optional(ScriptedResponse::text(status, "[]")) : std::nullopt;
        });
        EXPECT_EQ(indexError(), kDownloadFailed + "Unable to list pinned base packages") << status;
    }
    hub.setPageScript([](int page, const testing::RecordedRequest &) {
        // Valid JSON of the wrong form with status 200: the transfer worked, so the failure comes
        // from decoding.
        return page == 0 ? std::optional(ScriptedResponse::text(200, R"({"not":"a list"})")) : std::nullopt;
    });
    // rfind() from position 0 looks only at the start of the text, which must not be the prefix
    // for download errors.
    EXPECT_EQ(indexError().rfind(kDownloadFailed, 0), std::string::npos) << "the reader's own error";
}

TEST_F(KokoroV3Listing, RefusesIncompleteOrUnsafeSelections) {
    // Serves the same body for any page and sends no Link header, so the listing ends after one
    // page.
    const auto listingOf = [](std::string json) {
        return
            [json](int, const testing::RecordedRequest &) { return std::optional(ScriptedResponse::text(200, json)); };
    };
    hub.setPageScript(listingOf("[]"));
    EXPECT_EQ(indexError(), kDownloadFailed + "Pinned base packages are incomplete");

    // The published listing without one required file, with it only as a folder entry.
    hub.setPageScript({});
    const auto entries = v3::baseIndex(manifest(), listingRoot());
    // Without this the next call would read the cached index and never see the altered listing.
    fs::remove(root() / "base-index-v3.json");
    auto lacking = entries;
    std::erase_if(lacking, [](const v3::TreeFile &e) { return e.path == "ANE/KokoroTail_v2.mlmodelc/model.mil"; });
    // The path is present again, but as a directory, so a check of the names alone would take the
    // set for complete.
    lacking.push_back({"directory", "ANE/KokoroTail_v2.mlmodelc/model.mil", std::nullopt, std::nullopt, {}});
    hub.setPageScript(listingOf(v3::encodeTreeFiles(lacking)));
    EXPECT_EQ(indexError(), kDownloadFailed + "Pinned base packages are incomplete");

    auto unsafe = entries;
    // Begins like an accepted model path, but three ".." climb out of the package, out of ANE and
    // one level further, above the root.
    unsafe.push_back({"file", "ANE/KokoroAlbert.mlpackage/../../../escape", 3, "x", {}});
    hub.setPageScript(listingOf(v3::encodeTreeFiles(unsafe)));
    EXPECT_EQ(indexError(), kDownloadFailed + "Unsafe asset path: ANE/KokoroAlbert.mlpackage/../../../escape");

    // A cached index that decodes but fails the checks fails the same way, without a listing.
    hub.setPageScript({});
    writeFile(root() / "base-index-v3.json", v3::encodeTreeFiles(unsafe));
    // An unchanged count shows that the error came from the cached index and not from a fresh
    // listing.
    const std::size_t listings = hub.listingRequests();
    EXPECT_EQ(indexError(), kDownloadFailed + "Unsafe asset path: ANE/KokoroAlbert.mlpackage/../../../escape");
    EXPECT_EQ(hub.listingRequests(), listings);
    // This one cannot be decoded at all, and is treated differently from the index above: it is
    // dropped and the listing is fetched again.
    writeFile(root() / "base-index-v3.json", "{not json");
    EXPECT_EQ(v3::baseIndex(manifest(), root()), entries) << "an undecodable cache only causes a new listing";
}

TEST_F(KokoroV3Listing, StopsAHubThatNeverRunsOutOfPages) {
    hub.setPageScript([this](int page, const testing::RecordedRequest &request) {
        platform::net::HTTPHeaders headers;
        // The cursor changes with each page, so no address repeats and the check for repeated
        // pages cannot end the loop. Only the page limit can.
        headers.set("Link",
                    "<" + hub.baseURL() + request.path() + "?cursor=" + std::to_string(page + 1) + ">; rel=\"next\"");
        return std::optional(ScriptedResponse::text(200, "[]", headers));
    });
    EXPECT_EQ(v3::maxListingPages(), 10'000u);
    v3::setMaxListingPages(40); // the same bound, reached sooner
    EXPECT_EQ(indexError(), kDownloadFailed + "Unable to list pinned base packages");
    // Returns to the default limit, which is kept outside the fixture and would otherwise apply to
    // later tests in the process.
    v3::setMaxListingPages(std::nullopt);
    // Exactly as many requests as the limit allows: the 41st page is never asked for.
    EXPECT_EQ(hub.listingRequests(), 40u);
    EXPECT_FALSE(fs::exists(root() / "base-index-v3.json"));
}

// ---- Voices

TEST_F(KokoroV3AssetHub, VoicesInBothFormsFromTheBaseRevision) {
    const fs::path folder = models / "voices-root";
    const fs::path heart = v3::ensureVoice("af_heart", KokoroAneVariant::english, folder);
    EXPECT_EQ(heart, folder / "voices/af_heart.bin");
    EXPECT_EQ(readFile(heart), published("ANE/af_heart.bin"));
    const fs::path sky = v3::ensureVoice("af_sky", KokoroAneVariant::english, folder);
    // The hub holds this voice as JSON, yet the installed file has the bytes of the binary pack
    // made from the same seed, so it was converted on the way.
    EXPECT_EQ(readFile(sky), kokorostandins::voicePack(kokorostandins::v3VoiceSeed("af_sky")));
    const fs::path zf = v3::ensureVoice("zf_001", KokoroAneVariant::mandarin, folder);
    EXPECT_EQ(readFile(zf), published("ANE-zh/voices/zf_001.bin"));
    // The paths show the sources: ready binary packs for af_heart and the Mandarin voice, JSON for
    // af_sky.
    EXPECT_EQ(hub.fetchedFiles(),
              (std::vector<std::string>{"ANE/af_heart.bin", "voices/af_sky.json", "ANE-zh/voices/zf_001.bin"}));

    // Installed voices are used as they are.
    v3::ensureVoice("af_sky", KokoroAneVariant::english, folder);
    // Asking again for an installed voice fetches nothing more.
    EXPECT_EQ(hub.fetchedFiles().size(), 3u);
}

TEST_F(KokoroV3AssetHub, LocalVoiceCopiesMustBeWholeAndFinite) {
    const fs::path folder = models / "voices-root";
    const std::string valid = published("ANE/af_heart.bin");
    std::string nan = valid;
    const float notANumber = std::numeric_limits<float>::quiet_NaN();
    // Overwrites the last four bytes, one float, so the size stays right and the whole file must
    // be read to find the bad value.
    std::memcpy(nan.data() + nan.size() - 4, &notANumber, 4);
    // The copy directly in the folder is invalid and the one below voices/ is valid. The call has
    // to pass over the first and still use the second, without asking the hub.
    writeFile(folder / "af_heart.bin", nan);
    writeFile(folder / "voices/af_heart.bin", valid);
    EXPECT_EQ(v3::ensureVoice("af_heart", KokoroAneVariant::english, folder), folder / "voices/af_heart.bin");
    EXPECT_EQ(hub.requestCount(), 0u);

    // One float below and one above 522240 bytes. Neither local copy is usable, so the voice has
    // to be downloaded.
    for (const std::size_t size : {522236u, 522244u}) {
        const std::string local = kokorostandins::voicePack(1, size);
        writeFile(folder / "af_heart.bin", local);
        writeFile(folder / "voices/af_heart.bin", local);
        EXPECT_EQ(v3::ensureVoice("af_heart", KokoroAneVariant::english, folder), folder / "voices/af_heart.bin");
        // The copy below voices/ is replaced by the hub's pack, while the one directly in the
        // folder stays as it was.
        EXPECT_EQ(readFile(folder / "voices/af_heart.bin"), valid) << size;
        EXPECT_EQ(readFile(folder / "af_heart.bin"), local) << "nothing is deleted";
    }
}

TEST_F(KokoroV3AssetHub, DownloadedVoicesMustBeValid) {
    const fs::path folder = models / "voices-root";
    const std::string prefix = "KokoroAne voice pack is invalid: ";
    // Each case gives the path on the hub, the bad content and the expected reason. Two packs are
    // one float off in size, and the JSON voice is refused by row.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"ANE/af_heart.bin", kokorostandins::voicePack(1, 522236), "Invalid downloaded voice size"},
        {"ANE/af_heart.bin", kokorostandins::voicePack(1, 522244), "Invalid downloaded voice size"},
        {"voices/af_sky.json", kokorostandins::voicePackJSON(2, 510), "Invalid English voice row 510"},
    };
    for (const auto &[path, content, message] : cases) {
        hub.replaceFile(path, content);
        // The voice name is the file name without its extension: "voices/af_sky.json" gives
        // "af_sky".
        const std::string voice = fs::path(path).stem().string();
        EXPECT_EQ(errorOf([&] { v3::ensureVoice(voice, KokoroAneVariant::english, folder); }), prefix + message);
        // A refused download leaves no file behind that a later call could take for an installed
        // voice.
        EXPECT_FALSE(fs::exists(folder / "voices" / (voice + ".bin")));
    }
    // The voice has to fit the requested variant; a name from another language is refused with its
    // own message.
    EXPECT_EQ(errorOf([&] { v3::ensureVoice("ef_dora", KokoroAneVariant::english, folder); }),
              prefix + "Voice 'ef_dora' does not belong to english");
}

} // namespace
} // namespace sonvale
