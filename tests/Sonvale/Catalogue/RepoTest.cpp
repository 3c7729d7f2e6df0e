/*
 * Checks the model catalogue in two ways: loops over Repo::allCases() hold rules for the whole
 * list, such as unique raw values and folders that stay relative, while a table fixes the exact
 * strings of chosen entries. Parsing is covered in both directions, from an entry to its raw value
 * and back. The last test compares the catalogue with rows read from a documentation page, matched
 * by position, so reordering entries matters as much as renaming them. The tests share no state
 * and can run in any order.
 */
#include "Sonvale/Repo.hpp"
#include "support/ModelStorePage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

using sonvale::Repo;

// The sets find duplicates: a repeated raw value or folder is absorbed on insert and leaves its
// set smaller than the list. Distinct folders keep two entries from being stored in the same
// place.
TEST(Repo, ListsEveryCaseOnceAndRoundTripsItsRawValue) {
    const auto all = Repo::allCases();
    // Adding or removing an entry means changing this number. A mismatch ends the test here, so
    // front() and back() are not reached on an empty list.
    ASSERT_EQ(all.size(), 49u);
    EXPECT_EQ(all.front(), Repo::quorvel);
    EXPECT_EQ(all.back(), Repo::chatterboxNano);

    std::set<std::string> rawValues;
    std::set<std::string> folders;
    for (const Repo repo : all) {
        // An empty optional never equals a Repo, so a raw value that fails to parse is reported
        // here like one that parses to the wrong entry.
        EXPECT_EQ(Repo::fromRawValue(repo.rawValue()), repo) << repo.rawValue();
        EXPECT_EQ(repo.rawValue(), "Tallisk/" + repo.name());
        rawValues.insert(repo.rawValue());
        folders.insert(repo.folderName());
    }
    EXPECT_EQ(rawValues.size(), all.size());
    EXPECT_EQ(folders.size(), all.size());
    EXPECT_EQ(std::unordered_set<Repo>(all.begin(), all.end()).size(), all.size());
}

TEST(Repo, RawValueMustMatchExactly) {
    EXPECT_EQ(Repo::fromRawValue("Tallisk/vad-models-coreml"), Repo::vad);
    // Each text but the empty one differs from the valid value in a single way: owner case, name
    // case, a lost suffix or a trailing slash. The lookup therefore must not normalise its input.
    for (const char *text : {"tallisk/vad-models-coreml", "Tallisk/VAD-models-coreml", "Tallisk/vad-models", "",
                             "Tallisk/vad-models-coreml/"})
        EXPECT_EQ(Repo::fromRawValue(text), std::nullopt) << text;
}

TEST(Repo, NamesPathsAndFoldersOfTheCatalogue) {
    struct Case {
        Repo repo;
        const char *name;
        const char *remotePath;
        std::optional<std::string> subPath;
        const char *folder;
    };
    // No column can be worked out from the others. nemotronStreaming560 ends in "560ms" in its
    // name but in "nemotron_coreml_560ms" in its sub-path, and some folders keep the "-coreml"
    // ending while others drop it.
    const Case cases[] = {
        {Repo::parakeetEou320, "parakeet-eou-models-coreml/320ms", "Tallisk/parakeet-eou-models-coreml", "320ms",
         "parakeet-eou-streaming/320ms"},
        {Repo::vad, "vad-models-coreml", "Tallisk/vad-models-coreml", std::nullopt, "vad-models"},
        {Repo::kokoro, "kokoro-models-coreml", "Tallisk/kokoro-models-coreml", std::nullopt, "kokoro"},
        {Repo::kokoroAne, "kokoro-models-coreml/ANE", "Tallisk/kokoro-models-coreml", "ANE",
         "kokoro-models-coreml/ANE"},
        {Repo::nemotronMultilingual, "nemotron-multilingual-models-CoreML",
         "Tallisk/nemotron-multilingual-models-CoreML", std::nullopt, "nemotron-multilingual"},
        {Repo::nemotronStreaming560, "nemotron-streaming-models-coreml/560ms",
         "Tallisk/nemotron-streaming-models-coreml", "nemotron_coreml_560ms", "nemotron-streaming/560ms"},
        {Repo::cohereTranscribeCoreml, "cohere-transcribe-models-coreml/q8", "Tallisk/cohere-transcribe-models-coreml",
         "q8", "cohere-transcribe/q8"},
        {Repo::styletts2, "styletts2-models-coreml/iteration_3/compiled", "Tallisk/styletts2-models-coreml",
         "iteration_3/compiled", "styletts2"},
        {Repo::lseendDihard3, "lseend-models-coreml/optimized/dih3", "Tallisk/lseend-models-coreml", "optimized/dih3",
         "ls-eend/dih3"},
        {Repo::parakeetCtc110m, "parakeet-ctc110m-models-coreml", "Tallisk/parakeet-ctc110m-models-coreml",
         std::nullopt, "parakeet-ctc110m-models-coreml"},
        {Repo::varnelFp32, "varnel-models-coreml/fp32", "Tallisk/varnel-models-coreml", "fp32",
         "varnel-models-coreml/fp32"},
        {Repo::parakeetTdtCtc110m, "parakeet-tdt-ctc110m-models-coreml", "Tallisk/parakeet-tdt-ctc110m-models-coreml",
         std::nullopt, "parakeet-tdt-ctc110m-models"},
        {Repo::chatterboxNano, "chatterbox-nano-models-coreml", "Tallisk/chatterbox-nano-models-coreml", std::nullopt,
         "chatterbox-nano-models"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.repo.name(), c.name);
        EXPECT_EQ(c.repo.remotePath(), c.remotePath);
        // Compares optionals, so an entry without a sub-path has to return none; an empty string
        // would fail.
        EXPECT_EQ(c.repo.subPath(), c.subPath);
        EXPECT_EQ(c.repo.folderName(), c.folder);
    }
    EXPECT_EQ(Repo(Repo::parakeetEou320).rawValue(), "Tallisk/parakeet-eou-models-coreml/320ms");
}

// The diarizer's revision is checked by form only, 40 lowercase hex digits as in a full Git SHA-1,
// so pinning another commit needs no change here.
TEST(Repo, OnlyTheDiarizerPinsACommit) {
    for (const Repo repo : Repo::allCases()) {
        if (repo == Repo::diarizer)
            continue;
        EXPECT_EQ(repo.revision(), "main") << repo.rawValue();
    }
    const auto &pinned = Repo(Repo::diarizer).revision();
    EXPECT_EQ(pinned.size(), 40u);
    EXPECT_TRUE(std::all_of(pinned.begin(), pinned.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    })) << pinned;
}

// Folder names are appended to the store's path. With std::filesystem a leading '/' would make the
// right side replace the store path, and ".." could climb out of it.
TEST(Repo, FoldersAreRelativeAndStayInsideTheStore) {
    for (const Repo repo : Repo::allCases()) {
        const auto &folder = repo.folderName();
        SCOPED_TRACE(repo.rawValue());
        ASSERT_FALSE(folder.empty());
        EXPECT_NE(folder.front(), '/');
        EXPECT_NE(folder.back(), '/');
        // Searches the whole text, not path components, so a name like "a..b" is refused too.
        EXPECT_EQ(folder.find(".."), std::string::npos);
        EXPECT_EQ(folder.find("//"), std::string::npos);
    }
}

namespace repo_test {
namespace {

TEST(Repo, TheModelStorePageNamesTheFolderTheStoreReadsForEveryEntry) {
    const auto rows = sonvale::testing::modelStorePageRows(std::string(SONVALE_SOURCE_DIR) + "/docs/foundations.md");
    const auto all = Repo::allCases();
    // Must stop the test on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(rows.size(), all.size()) << "one row per catalogue entry, in catalogue order";
    for (std::size_t index = 0; index < all.size(); ++index) {
        const Repo repo = all[index];
        // The page shows the path without the owner. For kokoroAne, "Tallisk/kokoro-models-coreml"
        // loses its first 8 characters and gains "/ANE", giving "kokoro-models-coreml/ANE".
        const std::string hubPath =
            repo.remotePath().substr(std::string("Tallisk/").size()) + (repo.subPath() ? "/" + *repo.subPath() : "");
        EXPECT_EQ(rows[index].hubPath, hubPath) << "row " << index + 1;
        // Every other row is checked against the folder its engine reads (tests/e2e/modelstore); no engine
        // reads this entry from a default folder.
        if (repo == Repo::cohereTranscribeCoreml) {
            EXPECT_EQ(rows[index].folder, repo.folderName()) << hubPath;
        }
    }
}

} // namespace
} // namespace repo_test
