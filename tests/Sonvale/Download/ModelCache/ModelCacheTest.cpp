/*
 * Tests for how ModelCache prepares, adopts, checks and clears a model folder on disk. Most build
 * a folder by hand under a temporary directory, call a static function and look at what is left.
 * The marker file ties preparation and adoption together: it holds the revision the folder was
 * filled for, prepareForDownload empties a folder whose marker does not fit, and adoptLegacyCache
 * checks an unmarked folder against a listing, then writes the marker so that a later preparation
 * keeps it.
 */
#include "Sonvale/Shared/Download/ModelCache.hpp"
#include "platform/crypto/Digest.hpp"
#include "support/FileContents.hpp"
#include "support/HostileFiles.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <system_error>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using platform::crypto::Digest;
using testing::LogCapture;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;
using ContentID = RemoteFile::ContentID;

std::string sha256(const std::string &content) {
    return Digest::hex(Digest::Algorithm::sha256, content);
}

// Size and digest both come from content, so the entry matches only a file with the same bytes.
// Tests make a stale file by writing other text at the listed path.
RemoteFile lfsFile(const std::string &path, const std::string &content) {
    return {path, static_cast<std::int64_t>(content.size()), ContentID::lfsSHA256(sha256(content))};
}

class ModelCacheTest : public ::testing::Test {
protected:
    // Must stay the first member: folder_ and marker_ are built from it, and members are
    // initialised in the order of their declaration.
    TemporaryDirectory temporary_;
    fs::path folder_ = temporary_ / "Models" / "repo";
    fs::path marker_ = folder_ / ModelCache::kRevisionMarker;
};

TEST_F(ModelCacheTest, PreparationKeepsOnlyFoldersOfTheWantedRevision) {
    struct Case {
        std::optional<std::string> marker;
        std::string revision;
        bool kept;
        std::optional<std::string> markerAfter;
    };
    // Blanks and line ends around the marker are ignored, and a marker that fits is left byte for
    // byte. main differs from v1 in two ways: an unmarked folder is kept for it, and a folder
    // emptied for it gets no marker. The byte 0xFF spoils the match with v1, so that folder is
    // emptied too.
    const Case cases[] = {
        {"v1\n", "v1", true, "v1\n"},           {"v1\n\n\n", "v1", true, "v1\n\n\n"},
        {"  v1 \r\n", "v1", true, "  v1 \r\n"}, {"A\n", "B", false, "B\n"},
        {"A\n", "main", false, std::nullopt},   {std::nullopt, "main", true, std::nullopt},
        {std::nullopt, "v1", false, "v1\n"},    {std::string("v1\xff\n"), "v1", false, "v1\n"},
        {"main\n", "main", true, "main\n"},
    };
    for (const auto &c : cases) {
        fs::remove_all(folder_);
        writeFile(folder_ / "weights.bin", "w");
        if (c.marker)
            writeFile(marker_, *c.marker);
        ModelCache::prepareForDownload(folder_, c.revision);
        const std::string label = c.marker.value_or("<none>") + " -> " + c.revision;
        EXPECT_TRUE(fs::is_directory(folder_)) << label;
        EXPECT_EQ(fs::exists(folder_ / "weights.bin"), c.kept) << label;
        EXPECT_EQ(readFile(marker_), c.markerAfter) << label;
    }
}

// The FIFO is fed the wanted revision: a reader that opens it at all is caught.
TEST_F(ModelCacheTest, AMarkerThatIsNoRegularFileIsRefusedUnread) {
    writeFile(folder_ / "weights.bin", "w");
    // The oversized file is one byte over the limit, the smallest size that must be refused. The
    // lambda turns the outcome into text: the exception's message, or "no error" if the marker was
    // accepted.
    testing::expectHostileFilesRefused(
        folder_, ModelCache::kRevisionMarker, ModelCache::kMaxMarkerBytes + 1,
        [&](const fs::path &) {
            try {
                ModelCache::prepareForDownload(folder_, "v1");
            } catch (const fs::filesystem_error &error) {
                return std::string(error.what());
            }
            return std::string("no error");
        },
        {testing::HostileFile::fifo, testing::HostileFile::devZeroLink, testing::HostileFile::folder,
         testing::HostileFile::oversized},
        "v1\n");
    // The refusal must come before any deletion: taking the marker for one of another revision
    // would have emptied the folder.
    EXPECT_TRUE(fs::exists(folder_ / "weights.bin"));
}

TEST_F(ModelCacheTest, PreparationCreatesAMissingFolderWithItsMarker) {
    ModelCache::prepareForDownload(folder_, "v2");
    EXPECT_EQ(readFile(marker_), "v2\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

// A bundle stands or falls as a whole: coremldata.bin matches its entry, yet Model.mlmodelc goes
// because of one bad weight file. The old and new vocabulary are both 14 bytes long, so only the
// digest tells them apart. Partial files go even beside a finished file that is kept.
TEST_F(ModelCacheTest, AdoptionKeepsMatchingFilesAndDropsStaleBundlesStrayFilesAndPartials) {
    writeFile(folder_ / "Model.mlmodelc/coremldata.bin", "data");
    writeFile(folder_ / "Model.mlmodelc/weights/weight.bin", "corrupted weights");
    writeFile(folder_ / "Other.mlmodelc/coremldata.bin", "unlisted bundle");
    writeFile(folder_ / "config.json", "{}");
    writeFile(folder_ / "config.json.partial", "{");
    writeFile(folder_ / "config.json.partial.etag", "\"e\"");
    writeFile(folder_ / "notes.txt", "stray");
    writeFile(folder_ / "vocab.json", "old vocabulary");
    const std::vector<RemoteFile> listing = {
        lfsFile("Model.mlmodelc/coremldata.bin", "data"),
        lfsFile("Model.mlmodelc/weights/weight.bin", "real weights"),
        lfsFile("config.json", "{}"),
        lfsFile("vocab.json", "new vocabulary"),
    };

    ModelCache::adoptLegacyCache(folder_, "v1", listing, std::nullopt);

    EXPECT_FALSE(fs::exists(folder_ / "Model.mlmodelc"));
    EXPECT_FALSE(fs::exists(folder_ / "Other.mlmodelc"));
    EXPECT_EQ(readFile(folder_ / "config.json"), "{}");
    for (const char *gone : {"config.json.partial", "config.json.partial.etag", "notes.txt", "vocab.json"})
        EXPECT_FALSE(fs::exists(folder_ / gone)) << gone;
    EXPECT_EQ(readFile(marker_), "v1\n");
    // The marker is what makes adoption last: without it, preparing for v1 would empty the folder,
    // config.json included.
    ModelCache::prepareForDownload(folder_, "v1");
    EXPECT_TRUE(fs::exists(folder_ / "config.json"));
}

TEST_F(ModelCacheTest, AdoptionStripsTheSubPathFromListedPaths) {
    writeFile(folder_ / "Encoder.mlmodelc/coremldata.bin", "data");
    // The listing names files from the top of the repository, the local folder from sub down.
    // Unless sub is stripped, the local file counts as unlisted and is deleted.
    ModelCache::adoptLegacyCache(folder_, "v1", {lfsFile("sub/Encoder.mlmodelc/coremldata.bin", "data")}, "sub");
    EXPECT_EQ(readFile(folder_ / "Encoder.mlmodelc/coremldata.bin"), "data");
}

TEST_F(ModelCacheTest, OnlyWellFormedIdentitiesOfTheRightSizeMatch) {
    const std::string content = "hello world";
    const std::string digest = sha256(content);
    struct Case {
        const char *label;
        RemoteFile remote;
        bool kept;
    };
    // The content is 11 bytes long. A listed size of -1 means unknown and leaves the decision to
    // the digest, while a known size must agree even when the digest does. Size alone is not
    // enough: without an identity the file goes. Hex digits may be in either case.
    const Case cases[] = {
        {"exact", {"f.bin", 11, ContentID::lfsSHA256(digest)}, true},
        {"upper case",
         {"f.bin", 11,
          [&] {
              std::string upper = digest;
              for (auto &c : upper)
                  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
              return ContentID::lfsSHA256(upper);
          }()},
         true},
        {"size unknown", {"f.bin", -1, ContentID::lfsSHA256(digest)}, true},
        {"63 digits", {"f.bin", 11, ContentID::lfsSHA256(digest.substr(1))}, false},
        {"letter g", {"f.bin", 11, ContentID::lfsSHA256("g" + digest.substr(1))}, false},
        {"other size", {"f.bin", 12, ContentID::lfsSHA256(digest)}, false},
        {"no identity", {"f.bin", 11, std::nullopt}, false},
        {"sha-1 of the bare bytes",
         {"f.bin", 11, ContentID::gitBlobSHA1(Digest::hex(Digest::Algorithm::sha1, content))},
         false},
        // git's object id of the 11 bytes: SHA-1 over "blob 11", a zero byte and the bytes.
        {"git blob id", {"f.bin", 11, ContentID::gitBlobSHA1("95d09f2b10159347eece71399a7e2e907ea3df4f")}, true},
    };
    for (const auto &c : cases) {
        fs::remove_all(folder_);
        writeFile(folder_ / "f.bin", content);
        ModelCache::adoptLegacyCache(folder_, "v1", {c.remote}, std::nullopt);
        EXPECT_EQ(fs::exists(folder_ / "f.bin"), c.kept) << c.label;
    }
}

// Both links are listed, and weights.bin even leads to the very bytes its entry asks for, yet
// neither passes for a real file. secret.bin.partial would be lost if the sweep for partial files
// followed the folder link.
TEST_F(ModelCacheTest, AdoptionDeletesLinksAsLinksNeverTheirTargets) {
    const fs::path outside = temporary_ / "outside";
    writeFile(outside / "secret.bin", "keep me");
    writeFile(outside / "secret.bin.partial", "keep me too");
    fs::create_directories(folder_);
    fs::create_directory_symlink(outside, folder_ / "linked");
    fs::create_symlink(outside / "secret.bin", folder_ / "weights.bin");
    const std::vector<RemoteFile> listing = {lfsFile("linked/secret.bin", "other"), lfsFile("weights.bin", "keep me")};

    ModelCache::adoptLegacyCache(folder_, "v1", listing, std::nullopt);

    EXPECT_EQ(readFile(outside / "secret.bin"), "keep me");
    EXPECT_TRUE(fs::exists(outside / "secret.bin.partial"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / "linked")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / "weights.bin")));
    EXPECT_EQ(readFile(marker_), "v1\n");
}

// A bundle is reported once, by its folder, and the files in it are not listed on their own.
// Partial files are left out, hidden ones are not. There is no answer for main, for an absent
// folder or for one with a marker, even of another revision.
TEST_F(ModelCacheTest, LegacyContentsOnlyForUnmarkedFoldersOfPinnedRevisions) {
    writeFile(folder_ / "A.mlmodelc/coremldata.bin", "d");
    writeFile(folder_ / "A.mlmodelc/weights/weight.bin.partial", "w");
    writeFile(folder_ / "sub/.hidden.json", "{}");
    writeFile(folder_ / "vocab.json.partial", "{");
    const auto contents = ModelCache::legacyCacheContents(folder_, "v1");
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->bundles, std::set<std::string>{"A.mlmodelc"});
    EXPECT_EQ(contents->files, std::set<std::string>{"sub/.hidden.json"});

    EXPECT_FALSE(ModelCache::legacyCacheContents(folder_, "main"));
    EXPECT_FALSE(ModelCache::legacyCacheContents(temporary_ / "absent", "v1"));
    writeFile(marker_, "v0\n");
    EXPECT_FALSE(ModelCache::legacyCacheContents(folder_, "v1"));

    const fs::path bundleFolder = temporary_ / "Whole.mlmodelc";
    writeFile(bundleFolder / "coremldata.bin", "d");
    EXPECT_EQ(ModelCache::legacyCacheContents(bundleFolder, "v1")->bundles, std::set<std::string>{""});
}

// Folder and bundle are one here, so the stale file takes everything with it, and the folder must
// exist again afterwards to hold the marker. Both texts are 3 bytes long, so the digest decides.
TEST_F(ModelCacheTest, AFolderThatIsItselfAStaleBundleIsRemovedWhole) {
    const fs::path bundleFolder = temporary_ / "Whole.mlmodelc";
    writeFile(bundleFolder / "coremldata.bin", "old");
    ModelCache::adoptLegacyCache(bundleFolder, "v1", {lfsFile("coremldata.bin", "new")}, std::nullopt);
    EXPECT_FALSE(fs::exists(bundleFolder / "coremldata.bin"));
    EXPECT_EQ(readFile(bundleFolder / ModelCache::kRevisionMarker), "v1\n");
}

TEST_F(ModelCacheTest, IncompleteFilesNamesBrokenBundlesAndMissingFiles) {
    writeFile(folder_ / "A.mlmodelc/coremldata.bin", "d");
    writeFile(folder_ / "A.mlmodelc/weights/weight.bin.partial", "w");
    writeFile(folder_ / "B.mlmodelc", "a plain file");
    writeFile(folder_ / "C.mlmodelc/coremldata.bin", "d");
    writeFile(folder_ / "D.mlmodelc/weights/weight.bin", "w");
    writeFile(folder_ / "vocab.json", "{}");
    // A holds a partial file, B is no folder, D lacks coremldata.bin, and E and config.json are
    // absent. incompleteFiles names all five in the set's order, capitals first; missingModels
    // names just the two with nothing at their path.
    const std::set<std::string> required = {"C.mlmodelc", "B.mlmodelc", "A.mlmodelc", "D.mlmodelc",
                                            "E.mlmodelc", "vocab.json", "config.json"};
    EXPECT_EQ(ModelCache::incompleteFiles(folder_, required),
              (std::vector<std::string>{"A.mlmodelc", "B.mlmodelc", "D.mlmodelc", "E.mlmodelc", "config.json"}));
    EXPECT_EQ(ModelCache::missingModels(folder_, required), (std::vector<std::string>{"E.mlmodelc", "config.json"}));
}

TEST_F(ModelCacheTest, CompiledModelLayoutFailuresCarryCocoaCodesAndPaths) {
    writeFile(folder_ / "Plain.mlmodelc", "x");
    fs::create_directories(folder_ / "Empty.mlmodelc");
    struct Case {
        const char *name;
        int code;
        std::string message;
        fs::path path;
    };
    // Code 4 goes with a path where nothing exists, 259 with one that exists but has the wrong
    // layout. The path carried is the item at fault, so the third row names the absent
    // coremldata.bin and not the folder around it.
    const Case cases[] = {
        {"Absent.mlmodelc", 4, "Model file not found: Absent.mlmodelc", folder_ / "Absent.mlmodelc"},
        {"Plain.mlmodelc", 259, "Model path is not a directory: Plain.mlmodelc", folder_ / "Plain.mlmodelc"},
        {"Empty.mlmodelc", 259, "Missing coremldata.bin in model: Empty.mlmodelc",
         folder_ / "Empty.mlmodelc/coremldata.bin"},
    };
    for (const auto &c : cases) {
        LogCapture logs;
        try {
            ModelCache::validateCompiledModelLayout(folder_ / c.name, c.name);
            ADD_FAILURE() << c.name << " passed";
        } catch (const ModelCacheError &error) {
            EXPECT_EQ(error.domain(), platform::kCocoaErrorDomain);
            EXPECT_EQ(error.code(), c.code) << c.name;
            EXPECT_EQ(std::string(error.what()), c.message);
            EXPECT_EQ(error.filePath(), c.path);
        }
        // Plain.mlmodelc shares code 259, so the file name is needed to single out the one row
        // that must log.
        EXPECT_EQ(logs.contains(std::string("Missing coremldata.bin in ") + c.name),
                  c.code == 259 && c.path.filename() == "coremldata.bin");
    }
}

// The first blocking file sits at the store's root, which belongs to the store, so it is deleted
// and the folder made. The second lies above the root, blocker against blocker/Models, so creation
// has to fail and leave it alone.
TEST_F(ModelCacheTest, RobustCreationRemovesBlockersOnlyInsideTheStore) {
    const fs::path root = temporary_ / "Models";
    writeFile(root, "a file where the store belongs");
    {
        LogCapture logs;
        ModelCache::createDirectoryRobustly(root / "x", root);
        EXPECT_TRUE(fs::is_directory(root / "x"));
        EXPECT_TRUE(logs.contains("Removing file blocking directory creation: " + root.string()));
    }
    const fs::path above = temporary_ / "blocker";
    writeFile(above, "not ours");
    EXPECT_THROW(ModelCache::createDirectoryRobustly(above / "Models" / "x", above / "Models"), fs::filesystem_error);
    EXPECT_EQ(readFile(above), "not ours");
}

// One capture spans both calls, so the final list must hold a single line: purging the folder
// before it exists adds none.
TEST_F(ModelCacheTest, PurgeDeletesQuietlyWhenThereIsNothing) {
    LogCapture logs;
    ModelCache::purgeCorruptedCache(folder_);
    EXPECT_TRUE(logs.messages().empty());
    writeFile(folder_ / "Model.mlmodelc/coremldata.bin", "d");
    ModelCache::purgeCorruptedCache(folder_);
    EXPECT_FALSE(fs::exists(folder_));
    EXPECT_EQ(logs.messages(), std::vector<std::string>{"Successfully deleted corrupted cache at " + folder_.string()});
}

TEST_F(ModelCacheTest, UndersizedFilesCompareLocalAndListedSizes) {
    writeFile(folder_ / "a.bin", "12");
    writeFile(folder_ / "b.bin", "1234");
    // b.bin has its 4 bytes and is passed over, while c.bin is absent and counts as 0. d.bin is
    // absent too, but a size of -1 gives nothing to compare with, so it is not reported.
    const std::vector<RemoteFile> listed = {
        {"sub/b.bin", 4, {}}, {"sub/a.bin", 4, {}}, {"sub/c.bin", 3, {}}, {"sub/d.bin", -1, {}}};
    EXPECT_EQ(ModelCache::undersizedFiles(listed, folder_, "sub"),
              (std::vector<std::string>{"a.bin (2/4 bytes)", "c.bin (0/3 bytes)"}));
}

TEST(ModelCacheErrors, MissingFileIsRecognisedAcrossDomainsAndWrapping) {
    using platform::Error;
    // The outer domain and code do not say that a file is missing: the answer has to come from the
    // nested error, code 260 in the Cocoa domain.
    const auto wrapped = std::make_exception_ptr(
        Error("Other", 1, "wrapper", std::make_exception_ptr(Error(platform::kCocoaErrorDomain, 260, "gone"))));
    struct Case {
        const char *label;
        std::exception_ptr error;
        bool missing;
    };
    const Case cases[] = {
        {"cocoa 4", std::make_exception_ptr(Error(platform::kCocoaErrorDomain, 4, "")), true},
        {"cocoa 259", std::make_exception_ptr(Error(platform::kCocoaErrorDomain, 259, "")), false},
        {"posix ENOENT", std::make_exception_ptr(Error("NSPOSIXErrorDomain", ENOENT, "")), true},
        {"posix EACCES", std::make_exception_ptr(Error("NSPOSIXErrorDomain", EACCES, "")), false},
        {"wrapped", wrapped, true},
        {"system error",
         std::make_exception_ptr(fs::filesystem_error("x", std::make_error_code(std::errc::no_such_file_or_directory))),
         true},
        {"nothing", nullptr, false},
    };
    // The null row needs an answer before any rethrow, since std::rethrow_exception on a null
    // pointer is undefined.
    for (const auto &c : cases)
        EXPECT_EQ(ModelCache::isMissingFile(c.error), c.missing) << c.label;
}

} // namespace
} // namespace sonvale
