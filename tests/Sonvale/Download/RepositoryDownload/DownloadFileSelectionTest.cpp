/*
 * Checks which files a repository download lists, adopts, keeps or refuses, without any real
 * transfer. The first tests call ModelHub's functions directly with literal paths: the patterns go
 * into an include rule, and expectRule puts a table of paths to that rule. The FakeListing tests
 * go further and let ModelHub walk folder listings through a fetch function answered from memory.
 * Those tests fill folders_ first, then make the call, and then compare both the files returned
 * and asked_, so that a needless request fails a test just as a wrong file does.
 */
#include "Sonvale/Download/DownloadTestSupport.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using platform::net::HTTPResult;
using testing::ScopedHub;
using testing::TemporaryDirectory;

struct RuleCase {
    std::string path;
    bool isDirectory;
    bool included;
};

// Uses EXPECT rather than ASSERT, so one wrong answer does not hide the rest of the table; the
// message names the path, since the loop gives all failures the same place in the source.
void expectRule(const HFTreeLister::Include &rule, const std::vector<RuleCase> &cases) {
    for (const auto &c : cases)
        EXPECT_EQ(rule(c.path, c.isDirectory), c.included) << (c.isDirectory ? "folder " : "file ") << c.path;
}

// Files get the closing slash as well as folders, so the patterns do not say which kind a name is.
// The sub path goes in front: "Encoder.mlmodelc" under "sub" becomes "sub/Encoder.mlmodelc/".
TEST(DownloadFileSelection, PatternsEndWithASlashBehindTheSubPath) {
    EXPECT_EQ(ModelHub::inclusionPatterns({"Encoder.mlmodelc", "vocab.json"}, std::nullopt),
              (std::vector<std::string>{"Encoder.mlmodelc/", "vocab.json/"}));
    EXPECT_EQ(ModelHub::inclusionPatterns({"Encoder.mlmodelc"}, "sub"),
              std::vector<std::string>{"sub/Encoder.mlmodelc/"});
}

// A required name has to match as a whole path component: "vocab.json" is listed while
// "vocab.json.bak" is not. config.json and README.txt come along although no pattern names them,
// whereas model.bin does not. Refusing a folder such as "extras" also keeps the walk from
// requesting its listing.
TEST(DownloadFileSelection, WithoutSubPathOnlyRequiredFoldersAndTextFilesAreListed) {
    const auto rule =
        ModelHub::repoIncludeRule(std::nullopt, ModelHub::inclusionPatterns({"Encoder.mlmodelc", "vocab.json"}, {}));
    expectRule(rule, {
                         {"Encoder.mlmodelc", true, true},
                         {"Encoder.mlmodelc/weights", true, true},
                         {"Encoder.mlmodelc/weights/weight.bin", false, true},
                         {"Encoder.mlmodelc/coremldata.bin", false, true},
                         {"Decoder.mlmodelc", true, false},
                         {"extras", true, false},
                         {"vocab.json", false, true},
                         {"config.json", false, true},
                         {"README.txt", false, true},
                         {"model.bin", false, false},
                         {"vocab.json.bak", false, false},
                     });
}

// Differs from the root rule in two ways: an unnamed plain folder such as "sub/extra" is entered,
// and "sub/notes.txt" is refused although a root README.txt is accepted without a sub path.
// "subway/a.bin" guards the boundary, as it begins with the letters "sub" but does not lie below
// that folder.
TEST(DownloadFileSelection, UnderASubPathPlainFoldersAreEnteredButOnlyRequiredBundles) {
    const auto rule = ModelHub::repoIncludeRule("sub", {"sub/Encoder.mlmodelc/"});
    expectRule(rule, {
                         {"sub", true, true},
                         {"sub/Encoder.mlmodelc", true, true},
                         {"sub/Encoder.mlmodelc/weights", true, true},
                         {"sub/Encoder.mlmodelc/weights/weight.bin", false, true},
                         {"sub/Other.mlmodelc", true, false},
                         {"sub/extra", true, true},
                         {"sub/extra/a.bin", false, true},
                         {"sub/tokenizer.model", false, true},
                         {"sub/config.json", false, true},
                         {"sub/notes.txt", false, false},
                         {"sub/extra/readme.md", false, false},
                         {"other", true, false},
                         {"config.json", false, false},
                         {"subway/a.bin", false, false},
                     });
}

// An empty pattern list means no filter, not an empty result. The sub path still limits the walk,
// so "root.md" is refused while "sub/notes.md", a kind of file refused when patterns are given, is
// accepted.
TEST(DownloadFileSelection, NoPatternsListEverythingBelowTheStart) {
    expectRule(ModelHub::repoIncludeRule(std::nullopt, {}),
               {{"Any.mlmodelc", true, true}, {"x/y.weights", false, true}, {"dir", true, true}});
    expectRule(ModelHub::repoIncludeRule("sub", {}), {{"sub/Any.mlmodelc", true, true},
                                                      {"sub/Any.mlmodelc/w.weights", false, true},
                                                      {"sub/notes.md", false, true},
                                                      {"root.md", false, false}});
}

// The order comes from the first argument, not from the requested names: asking for a, b, c yields
// b, a, c. "legacy" is dropped because it was not requested.
TEST(DownloadFileSelection, DownloadListKeepsRequestedPathsInOrder) {
    const std::vector<RemoteFile> adoption = {{"b", 1, {}}, {"a", 1, {}}, {"legacy", 1, {}}, {"c", 1, {}}};
    std::vector<std::string> paths;
    for (const auto &file : ModelHub::downloadList(adoption, {"a", "b", "c"}))
        paths.push_back(file.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"b", "a", "c"}));
}

TEST(DownloadFileSelection, PathsThatLeaveTheirFolderAreRefused) {
    // Each path is checked in a list of its own, so one refusal cannot cover for another path that
    // slips through. "sub/../../x" starts inside the permitted folder and still climbs out; others
    // stay inside but are not in plain form, such as "a/./b", "a//b" and "sub/".
    for (const char *path :
         {"../x", "/etc/x", "a/../../x", "sub/../../x", "a/./b", "a\\b", "a//b", "", "sub/", "a/b\n"}) {
        EXPECT_THROW(ModelHub::requireContainedPaths({{path, 1, {}}}, "sub"), DownloadError) << path;
    }
    // The explicit length 3 matters: built from the bare literal, the string would end at the NUL
    // and the check would see just "a".
    EXPECT_THROW(ModelHub::requireContainedPaths({{std::string("a\0b", 3), 1, {}}}, std::nullopt), DownloadError);
    // Lying outside the sub path is no reason for refusal: "vocab.json" at the root passes, as
    // files found by the root lookup must.
    EXPECT_NO_THROW(ModelHub::requireContainedPaths({{"sub/a/b.bin", 1, {}}, {"vocab.json", 1, {}}}, "sub"));
}

// A hub whose folder listings are served from memory, recording each folder asked for.
class FakeListing : public ::testing::Test {
protected:
    static constexpr Repo::Case kRepo = Repo::vad;

    ScopedHub hub_{"http://127.0.0.1:9"};
    // Maps a folder path, "" for the root, to the JSON body of its listing.
    std::map<std::string, std::string> folders_;
    // Folders in order of request. Tests that make a second call clear it first, or the earlier
    // requests would count again.
    std::vector<std::string> asked_;
    TemporaryDirectory temporary_;

    // Finds the folder by building the address of each known one and comparing whole URLs. An
    // unregistered folder fails the test and is not added to asked_. The function captures the
    // fixture, so it sees entries put in folders_ later and must not outlive the test.
    HFTreeLister::PageFetch fetch() {
        return [this](const std::string &url) {
            for (const auto &[folder, body] : folders_)
                if (url == address(folder)) {
                    asked_.push_back(folder);
                    return HTTPResult{{url, 200, {{"Content-Type", "application/json"}}}, body};
                }
            ADD_FAILURE() << "unexpected listing " << url;
            return HTTPResult{{url, 404, {}}, "[]"};
        };
    }
    // The root has no trailing slash: "" gives "tree/v1" and "sub" gives "tree/v1/sub". The
    // revision is fixed here, so tests have to pass "v1" to ModelHub.
    static std::string address(const std::string &folder) {
        return ModelRegistry::apiModels(Repo(kRepo).remotePath(), "tree/v1" + (folder.empty() ? "" : "/" + folder));
    }
    static std::vector<std::string> paths(const std::vector<RemoteFile> &files) {
        std::vector<std::string> result;
        for (const auto &file : files)
            result.push_back(file.path);
        return result;
    }
    // Writes one byte, in line with the size 1 that the listings state. The stream is a temporary,
    // closed at the end of its statement, so the file is complete before ModelHub looks at the
    // folder.
    static void write(const fs::path &path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }
};

// Of the four names, Encoder.mlmodelc and config.json are already in the listing below "sub",
// which leaves vocab.json and Decoder.mlmodelc. The root offers Decoder.mlmodelc as a plain file,
// yet it is not returned, so the name alone rules it out. README.md is there but was not asked
// for.
TEST_F(FakeListing, RootLookupFindsMissingSideFilesButNeverModelFolders) {
    folders_[""] = R"([{"type":"directory","path":"sub"},{"type":"file","path":"vocab.json","size":2},
                       {"type":"file","path":"README.md","size":2},{"type":"file","path":"Decoder.mlmodelc","size":1}])";
    const std::vector<RemoteFile> listing = {{"sub/Encoder.mlmodelc/coremldata.bin", 1, {}},
                                             {"sub/config.json", 1, {}}};
    const auto found =
        ModelHub::repoRootFiles(listing, {"Encoder.mlmodelc", "Decoder.mlmodelc", "config.json", "vocab.json"},
                                Repo(kRepo).remotePath(), "v1", fetch());
    EXPECT_EQ(paths(found), std::vector<std::string>{"vocab.json"});
    EXPECT_EQ(asked_, std::vector<std::string>{""});

    // With config.json already listed and the other name a model folder, nothing is left to look
    // up, and even the root listing must not be requested.
    asked_.clear();
    EXPECT_TRUE(
        ModelHub::repoRootFiles(listing, {"config.json", "Decoder.mlmodelc"}, Repo(kRepo).remotePath(), "v1", fetch())
            .empty());
    EXPECT_TRUE(asked_.empty());
}

// Both a missing folder and one holding the revision marker count as having no older cache.
// folders_ stays empty, so any request would fail the test by itself.
TEST_F(FakeListing, WithoutAnOlderCacheTheAdoptionListIsTheListing) {
    const std::vector<RemoteFile> listing = {{"a.bin", 1, {}}};
    write(temporary_ / "marked" / ".sonvale-revision");
    for (const auto &folder : {temporary_ / "absent", temporary_ / "marked"})
        EXPECT_EQ(ModelHub::filesForLegacyAdoption(listing, folder, kRepo, "v1", std::nullopt, true, fetch()), listing);
    EXPECT_TRUE(asked_.empty());
}

TEST_F(FakeListing, AnOlderCacheWidensTheListingOnceAndLooksUpItsRootFiles) {
    const fs::path folder = temporary_ / "cache";
    write(folder / "Old.mlmodelc" / "coremldata.bin");
    write(folder / "config.json");
    write(folder / "a.bin");
    // No listing is registered for "sub/New.mlmodelc", so entering that bundle, which the cache
    // does not hold, would fail the test.
    folders_["sub"] = R"([{"type":"directory","path":"sub/Old.mlmodelc"},{"type":"directory","path":"sub/New.mlmodelc"},
                          {"type":"file","path":"sub/config.json","size":1},{"type":"file","path":"sub/b.bin","size":1}])";
    folders_["sub/Old.mlmodelc"] = R"([{"type":"file","path":"sub/Old.mlmodelc/coremldata.bin","size":1}])";
    folders_[""] = R"([{"type":"directory","path":"sub"},{"type":"file","path":"a.bin","size":1}])";
    const std::vector<RemoteFile> listing = {{"sub/config.json", 1, {}}, {"sub/New.mlmodelc/coremldata.bin", 1, {}}};

    const auto widened = ModelHub::filesForLegacyAdoption(listing, folder, kRepo, "v1", "sub", true, fetch());
    EXPECT_EQ(paths(widened), (std::vector<std::string>{"sub/config.json", "sub/New.mlmodelc/coremldata.bin",
                                                        "sub/Old.mlmodelc/coremldata.bin", "a.bin"}));
    EXPECT_EQ(asked_, (std::vector<std::string>{"sub", "sub/Old.mlmodelc", ""}));

    // With the flag false the root is not requested, so a.bin drops out and the file from the old
    // bundle is last.
    asked_.clear();
    const auto withoutRoot = ModelHub::filesForLegacyAdoption(listing, folder, kRepo, "v1", "sub", false, fetch());
    EXPECT_EQ(paths(withoutRoot).back(), "sub/Old.mlmodelc/coremldata.bin");
    EXPECT_EQ(asked_, (std::vector<std::string>{"sub", "sub/Old.mlmodelc"}));
}

// Here the cache folder carries the bundle name and has coremldata.bin directly inside. "weights"
// is entered although the cache has no such folder. Its file comes before coremldata.bin because
// the walk descends into a folder where it stands in the listing.
TEST_F(FakeListing, AnOlderCacheThatIsItselfABundleEntersEveryFolder) {
    const fs::path folder = temporary_ / "Whole.mlmodelc";
    write(folder / "coremldata.bin");
    folders_[""] = R"([{"type":"directory","path":"weights"},{"type":"file","path":"coremldata.bin","size":1}])";
    folders_["weights"] = R"([{"type":"file","path":"weights/weight.bin","size":1}])";
    const auto widened = ModelHub::filesForLegacyAdoption({}, folder, kRepo, "v1", std::nullopt, true, fetch());
    EXPECT_EQ(paths(widened), (std::vector<std::string>{"weights/weight.bin", "coremldata.bin"}));
}

} // namespace
} // namespace sonvale
