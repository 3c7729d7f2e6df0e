/*
 * Exercises finding, downloading and repairing a language's model variant, and sharing one loaded
 * set between managers. A request gives a language and a chunk length and returns a folder below
 * the base; the languages used here lead to the Latin variant. A complete folder is used without a
 * request, an incomplete one is fetched, and a tokenizer with a stray blank entry is replaced if
 * the hub can supply it. The returned path is the same in these cases, so the tests also look at
 * files and request counts.
 */
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/SharedNemotronMultilingualModels.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "asr-standins/NemotronMultilingualStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"
#include "e2e/support/StandInHub.hpp"
#include "platform/ml/Model.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <thread>

namespace sonvale {
namespace {
namespace streaming_nemotron_multilingual_variant_test {

namespace asr = standins::asr;
namespace fs = std::filesystem;
using Manager = StreamingNemotronMultilingualAsrManager;

constexpr const char *kVariant = "latin/560ms";

// A file that cannot be opened gives an empty string, so the comparisons below fail on a missing
// file.
std::string contentsOf(const fs::path &file) {
    std::ifstream input(file);
    std::stringstream text;
    text << input.rdbuf();
    return text.str();
}

// The stand-in variant with one fused decoder, plus a package the fetch must leave out.
testing::StandInHub variantHub() {
    // Returned as a prvalue, so the hub is built directly in the caller's variable, without a copy
    // or move.
    return testing::StandInHub(Repo::nemotronMultilingual, [](const fs::path &folder) {
        asr::MultilingualFolderOptions options;
        options.models = {asr::kMultilingualDecoderJoint};
        asr::writeNemotronMultilingualFolder(folder / kVariant, options);
        asr::writeMultilingualModel(folder / kVariant, asr::kMultilingualDecoder, true);
    });
}

struct Transcript {
    std::string text;
    // Has no value when no language tag was heard, as for the plain stream below.
    std::optional<std::string> language;
};

// The stream in uneven pieces, then its end.
Transcript transcribe(Manager &manager, const std::vector<float> &audio) {
    constexpr std::size_t kPiece = 5000;
    for (std::size_t at = 0; at < audio.size(); at += kPiece)
        manager.process(std::span<const float>(audio.data() + at, std::min(kPiece, audio.size() - at)));
    // finish comes first, so that the language read from lastDecodeStats belongs to the completed
    // stream.
    auto text = manager.finish();
    return {text, manager.lastDecodeStats().detectedLanguage};
}

TEST(StreamingNemotronMultilingualVariants, TwoStreamsTranscribeAtOnceOnOneDownloadedSet) {
    auto hub = variantHub();
    // downloadVariant adds the repository and variant folders to its base, so it is given the
    // parent of the repository folder.
    const fs::path base = hub.repositoryFolder().parent_path();
    std::vector<double> progress;
    const auto set =
        Manager::downloadAndPreloadShared("fr-CA", 560, std::nullopt, std::nullopt,
                                          [&](const DownloadProgress &p) { progress.push_back(p.fractionCompleted); });
    const fs::path folder = hub.repositoryFolder() / kVariant;
    EXPECT_TRUE(fs::exists(folder / "encoder.mlmodelc"));
    // The fused decoder is enough for this variant, so the separate decoder package stays on the
    // hub.
    EXPECT_FALSE(fs::exists(folder / "decoder.mlpackage"));
    EXPECT_FALSE(progress.empty());
    EXPECT_TRUE(set.decoderJoint);
    EXPECT_EQ(Manager::downloadVariant("fr", 560, base), folder);

    Manager german, plain;
    german.loadFromShared(set);
    plain.loadFromShared(set);
    const auto germanAudio =
        asr::renderToneWords({{"", 3}, {"ut", 4}, {"", 6}, {"do", 5}, {"", 9}, {"mi", 6}, {"", 30}});
    const auto plainAudio =
        asr::renderToneWords({{"", 5}, {"la", 5}, {"", 8}, {"re", 7}, {"", 10}, {"si", 5}, {"", 30}});
    Transcript fromGerman, fromPlain;
    {
        // Each thread has its own manager and its own Transcript. The jthreads join at the end of
        // the block, so the results are read after both have finished.
        std::jthread first([&] { fromGerman = transcribe(german, germanAudio); });
        std::jthread second([&] { fromPlain = transcribe(plain, plainAudio); });
    }
    EXPECT_EQ(fromGerman.text, "do mi");
    EXPECT_EQ(fromGerman.language, "de");
    EXPECT_EQ(fromPlain.text, "la re si");
    EXPECT_EQ(fromPlain.language, std::nullopt);
    // Equal pointers show that both managers run the same loaded encoder, while text and language
    // stay separate for each stream.
    EXPECT_EQ(german.model("encoder").get(), plain.model("encoder").get());
}

TEST(StreamingNemotronMultilingualVariants, ACompleteFolderIsUsedAndAnIncompleteOneFetchedAgain) {
    auto hub = variantHub();
    const fs::path base = hub.repositoryFolder().parent_path(), folder = hub.repositoryFolder() / kVariant;
    fs::create_directories(folder);
    // Metadata alone makes a folder that exists but is incomplete. The temporary stream closes at
    // the end of the statement, so the file is fully written before downloadVariant looks at it.
    std::ofstream(folder / "metadata.json") << asr::multilingualMetadataJson();
    EXPECT_EQ(Manager::downloadVariant("de", 560, base), folder);
    EXPECT_TRUE(Manager::variantFolderIsComplete(folder));
    const auto requests = hub.requestCount();
    EXPECT_EQ(Manager::downloadVariant("it", 560, base), folder);
    // An unchanged count shows that a complete folder does not even cause a listing to be
    // requested.
    EXPECT_EQ(hub.requestCount(), requests);
}

TEST(StreamingNemotronMultilingualVariants, AStrayBlankEntryIsRepairedOrTheOldFileKept) {
    const std::string corrupt = R"({"1": "<blank>", "2": "x"})";
    {
        SCOPED_TRACE("repaired");
        auto hub = variantHub();
        const fs::path base = hub.repositoryFolder().parent_path(), folder = hub.repositoryFolder() / kVariant;
        Manager::downloadVariant("en", 560, base);
        std::ofstream(folder / "tokenizer.json") << corrupt;
        ASSERT_TRUE(Manager::tokenizerHasCorruptBlankEntry(folder / "tokenizer.json", folder / "metadata.json"));
        EXPECT_EQ(Manager::downloadVariant("en", 560, base), folder);
        EXPECT_EQ(contentsOf(folder / "tokenizer.json"), asr::multilingualTokenizerJson());
        // No side copy may remain, whether the repair succeeds as here or fails as in the next
        // block.
        EXPECT_FALSE(fs::exists(folder / "tokenizer.json.corrupt"));
    }
    {
        SCOPED_TRACE("the hub fails");
        testing::TemporaryDirectory store;
        const fs::path folder = store / "nemotron-multilingual" / kVariant;
        asr::MultilingualFolderOptions options;
        options.models = {asr::kMultilingualDecoderJoint};
        asr::writeNemotronMultilingualFolder(folder, options);
        std::ofstream(folder / "tokenizer.json") << corrupt;
        // This hub serves a different repository, so fetching the tokenizer again fails. The call
        // must then return the folder with the old file in place instead of throwing.
        testing::StandInHub otherRepository(Repo::kokoro, std::map<std::string, std::string>{{"a.txt", "a"}});
        EXPECT_EQ(Manager::downloadVariant("en", 560, store.path()), folder);
        EXPECT_EQ(contentsOf(folder / "tokenizer.json"), corrupt);
        EXPECT_FALSE(fs::exists(folder / "tokenizer.json.corrupt"));
    }
}

TEST(StreamingNemotronMultilingualVariants, AHostileListingWritesNothingOutsideTheStore) {
    // The first path climbs out of the variant folder with "..". The second is absolute, and
    // std::filesystem's operator/ drops the left side when the right one is absolute, so a plain
    // join would lose the store folder.
    for (const std::string listed : {"latin/560ms/../../../escaped.txt", "/tmp/escaped.txt"}) {
        SCOPED_TRACE(listed);
        auto hub = variantHub();
        hub.addListingEntry(kVariant, nlohmann::json{{"type", "file"}, {"path", listed}, {"size", 1}}.dump());
        testing::TemporaryDirectory outer;
        const fs::path base = outer / "store";
        EXPECT_THROW(Manager::downloadVariant("es", 560, base), DownloadError);
        EXPECT_FALSE(fs::exists(outer / "escaped.txt"));
        EXPECT_FALSE(fs::exists(base / "nemotron-multilingual" / "latin" / "escaped.txt"));
        // One bad entry refuses the variant as a whole: the valid encoder listed beside it is not
        // put in place either.
        EXPECT_FALSE(fs::exists(base / "nemotron-multilingual" / kVariant / "encoder.mlmodelc"));
    }
}

} // namespace streaming_nemotron_multilingual_variant_test
} // namespace
} // namespace sonvale
