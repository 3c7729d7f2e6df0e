#include "Sonvale/ASR/Canary/CanaryModels.hpp"
#include "Sonvale/ASR/Paraformer/ParaformerModels.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcModelVariant.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcModels.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/StreamingEouAsrManager.hpp"
#include "Sonvale/ASR/SenseVoice/SenseVoiceModels.hpp"
#include "Sonvale/Decision/Quorvel/QuorvelManager.hpp"
#include "Sonvale/Diarizer/Core/DiarizerModels.hpp"
#include "Sonvale/Diarizer/Extraction/CampPlusModels.hpp"
#include "Sonvale/Diarizer/LSEEND/LSEENDModel.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "Sonvale/TTS/Corvane/CorvaneVariant.hpp"
#include "Sonvale/TTS/G2P/MultilingualG2PLanguage.hpp"
#include "Sonvale/TTS/G2P/MultilingualG2PModel.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneVariant.hpp"
#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"
#include "Sonvale/TTS/Shared/TtsCacheDirectory.hpp"
#include "Sonvale/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "Sonvale/TTS/Varnel/Assets/VarnelVariant.hpp"
#include "Sonvale/VAD/FsmnVadModels.hpp"
#include "Sonvale/VAD/VadManager.hpp"
#include "asr-standins/EouStandInModels.hpp"
#include "e2e/modelstore/StoreEntryPoints.hpp"
#include "e2e/support/StandInHub.hpp"
#include "g2p-standins/G2PStandInModels.hpp"
#include "neural-diarizer-standins/LSEENDStandIn.hpp"
#include "support/ModelStorePage.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using LSEENDVariant = ModelNames::LSEEND::Variant;

// The page is read from the source tree the build names, so a folder edited there changes what
// these tests place and expect without a change here.
const fs::path kPage = fs::path(SONVALE_SOURCE_DIR) / "docs" / "foundations.md";

// A store and a home of their own (models under <data home>/Sonvale/Models and <home>/.cache/sonvale),
// the loopback hub serving nothing, and the package in offline mode: what loads, loads from what was
// placed by hand.
class ModelStorePage : public ::testing::Test {
protected:
    // The member hub is built before this body runs, so the temporary home is in place by the time
    // the shared G2P model is reset.
    ModelStorePage()
        : hub_(Repo::vad, [](const fs::path &folder) { fs::create_directories(folder); },
               testing::StandInHub::Home::temporary) {
        ModelHub::setOfflineMode(true);
        // The shared model outlives a single test. Without this reset, what an earlier test had
        // loaded could answer in place of the files placed in this home.
        MultilingualG2PModel::shared().resetForTesting();
    }
    // Runs before hub_ is destroyed, so the shared model is reset while the temporary home still
    // stands. Offline mode is switched off whatever it was before the test.
    ~ModelStorePage() override {
        ModelHub::setOfflineMode(false);
        MultilingualG2PModel::shared().resetForTesting();
    }

    // The folder a row names, below the root it names.
    static fs::path placedFolder(const testing::ModelStorePageRow &row) { return testing::pageRowRoot(row) / row.folder; }

    // Tests read its request count to show that a load succeeded from the placed files alone.
    testing::StandInHub hub_;
};

// The order matters: the end-of-utterance test pairs these rows by index with its own list of
// chunk lengths, so a row added or moved here needs the same change there.
const std::vector<std::pair<const char *, StreamingChunkSize>> kEouRows{
    {"parakeetEou160", StreamingChunkSize::ms160},
    {"parakeetEou320", StreamingChunkSize::ms320},
    {"parakeetEou1280", StreamingChunkSize::ms1280}};
const std::vector<std::pair<const char *, LSEENDVariant>> kLseendRows{{"lseendAmi", LSEENDVariant::ami},
                                                                      {"lseendCallHome", LSEENDVariant::callhome},
                                                                      {"lseendDihard2", LSEENDVariant::dihard2},
                                                                      {"lseendDihard3", LSEENDVariant::dihard3}};

// Where each engine reads its catalogue entry by default, asked of the engine, its model store or its
// downloader. Entries read through the hub client's own layout ask it, with the models root the engine
// defaults to.
using DefaultFolder = std::function<fs::path()>;

// Takes the root as a function and calls it only when the returned function runs, so the path
// follows the home in force at that moment. Passing a finished path would fix it when the table is
// built.
DefaultFolder hubFolder(Repo repo, fs::path (*root)()) {
    return [repo, root] { return ModelHub::repositoryFolder(repo, root()); };
}
// Gives hubFolder the plain function without arguments that its pointer parameter asks for.
fs::path storeDefaultRoot() { return MLModelConfigurationUtils::defaultModelsDirectory(); }
DefaultFolder asrFolder(AsrModelVersion version) {
    return [version] { return AsrModels::defaultCacheDirectory(version); };
}
DefaultFolder ctcFolder(CtcModelVariant variant) {
    return [variant] { return CtcModels::defaultCacheDirectory(variant); };
}
// The default cache directory takes no chunk size, so modelDirectory has to pick the folder of one
// size below it.
DefaultFolder eouFolder(StreamingChunkSize size) {
    return [size] { return StreamingEouAsrManager::modelDirectory(StreamingEouAsrManager::defaultCacheDirectory(), size); };
}
// Goes through size.repo() rather than naming the Repo, so the comparison also catches a chunk
// size that maps to another catalogue entry than the one it is listed under.
DefaultFolder nemotronFolder(NemotronChunkSize size) {
    return [size] { return StreamingAsrUtils::modelFolder(size.repo(), std::nullopt); };
}
DefaultFolder lseendFolder(LSEENDVariant variant) {
    return [variant] { return LSEENDModel::bundleFolder(variant, MLModelConfigurationUtils::defaultModelsDirectory()); };
}
DefaultFolder kokoroAneFolder(KokoroAneVariant variant) {
    return [variant] { return KokoroAneResourceDownloader::repositoryDirectory(variant, std::nullopt); };
}
// The Corvane and Varnel entries pass their variant's repo() here, which puts that mapping under
// test as well.
DefaultFolder synthesisFolder(Repo repo) { return hubFolder(repo, TtsCacheDirectory::ensureModels); }

// A new catalogue entry needs a line here, or the row test stops with "has no engine folder to
// check"; kNoDefaultFolder is the one exception. A key listed twice keeps just one of its
// functions, without an error.
const std::unordered_map<Repo, DefaultFolder> &engineDefaultFolders() {
    // Built once, on first use, and kept for the whole process. It therefore holds functions and
    // not paths: each fixture has a home of its own, and a stored path would still point into an
    // earlier one.
    static const std::unordered_map<Repo, DefaultFolder> folders{
        {Repo::quorvel, hubFolder(Repo::quorvel, QuorvelManager::defaultCacheDirectory)},
        {Repo::vad, [] { return ModelHub::repositoryFolder(Repo::vad, VadManager::modelsFolder()); }},
        {Repo::localVqe, hubFolder(Repo::localVqe, storeDefaultRoot)},
        {Repo::parakeetV3, asrFolder(AsrModelVersion::v3)},
        {Repo::parakeetRedux, asrFolder(AsrModelVersion::redux)},
        {Repo::parakeetUltra, asrFolder(AsrModelVersion::ultra)},
        {Repo::plorra2, asrFolder(AsrModelVersion::plorra2)},
        {Repo::parakeetV2, asrFolder(AsrModelVersion::v2)},
        {Repo::parakeetCtc110m, ctcFolder(CtcModelVariant::ctc110m)},
        {Repo::parakeetCtc06b, ctcFolder(CtcModelVariant::ctc06b)},
        {Repo::senseVoiceSmall, SenseVoiceModels::repositoryDirectory},
        {Repo::campPlus, CampPlusModels::modelFolder},
        {Repo::fsmnVad, hubFolder(Repo::fsmnVad, FsmnVadModels::modelsRootDirectory)},
        {Repo::paraformerLargeZh, ParaformerModels::repositoryDirectory},
        {Repo::parakeetJa, asrFolder(AsrModelVersion::tdtJa)},
        {Repo::parakeetEou160, eouFolder(StreamingChunkSize::ms160)},
        {Repo::parakeetEou320, eouFolder(StreamingChunkSize::ms320)},
        {Repo::parakeetEou1280, eouFolder(StreamingChunkSize::ms1280)},
        {Repo::nemotronStreaming2240, nemotronFolder(NemotronChunkSize::ms2240)},
        {Repo::nemotronStreaming1120, nemotronFolder(NemotronChunkSize::ms1120)},
        {Repo::nemotronStreaming560, nemotronFolder(NemotronChunkSize::ms560)},
        {Repo::parakeetUnified, [] { return StreamingAsrUtils::modelFolder(Repo::parakeetUnified, std::nullopt); }},
        {Repo::nemotronMultilingual, hubFolder(Repo::nemotronMultilingual, storeDefaultRoot)},
        {Repo::diarizer, DiarizerModels::defaultModelsDirectory},
        {Repo::kokoro, [] { return ModelHub::repositoryFolder(Repo::kokoro, KokoroAneResourceDownloader::modelsRoot(std::nullopt)); }},
        {Repo::kokoroAne, kokoroAneFolder(KokoroAneVariant::english)},
        {Repo::kokoroAneZh, kokoroAneFolder(KokoroAneVariant::mandarin)},
        {Repo::kokoroAneJa, kokoroAneFolder(KokoroAneVariant::japanese)},
        {Repo::sortformer, hubFolder(Repo::sortformer, storeDefaultRoot)},
        {Repo::nemotron3Diarization, hubFolder(Repo::nemotron3Diarization, storeDefaultRoot)},
        {Repo::lseendAmi, lseendFolder(LSEENDVariant::ami)},
        {Repo::lseendCallHome, lseendFolder(LSEENDVariant::callhome)},
        {Repo::lseendDihard2, lseendFolder(LSEENDVariant::dihard2)},
        {Repo::lseendDihard3, lseendFolder(LSEENDVariant::dihard3)},
        {Repo::pocketTts, [] { return PocketTtsResourceDownloader::repositoryFolder(std::nullopt); }},
        {Repo::multilingualG2p, MultilingualG2PModel::modelFolder},
        {Repo::parakeetTdtCtc110m, asrFolder(AsrModelVersion::tdtCtc110m)},
        {Repo::canary1bV2, CanaryModels::repositoryDirectory},
        {Repo::styletts2, hubFolder(Repo::styletts2, StyleTTS2ResourceDownloader::defaultCacheRoot)},
        {Repo::supertonic3, synthesisFolder(Repo::supertonic3)},
        {Repo::neuTts, synthesisFolder(Repo::neuTts)},
        {Repo::luxtts, synthesisFolder(Repo::luxtts)},
        {Repo::corvaneMicro, synthesisFolder(CorvaneVariant(CorvaneVariant::micro).repo())},
        {Repo::corvaneNano, synthesisFolder(CorvaneVariant(CorvaneVariant::nano).repo())},
        {Repo::varnelInt8, synthesisFolder(VarnelVariant(VarnelVariant::int8).repo())},
        {Repo::varnelFp32, synthesisFolder(VarnelVariant(VarnelVariant::fp32).repo())},
        {Repo::chatterbox, synthesisFolder(Repo::chatterbox)},
        {Repo::chatterboxNano, synthesisFolder(Repo::chatterboxNano)}};
    return folders;
}

// No engine reads this entry from a default folder (the recognizer is given its folders): its row keeps
// the catalogue's folder, checked with the catalogue.
const Repo kNoDefaultFolder = Repo::cohereTranscribeCoreml;

// Every row gives the folder its engine reads by default, under the root the engine reads from.
TEST_F(ModelStorePage, EveryRowNamesTheFolderItsEngineReadsByDefault) {
    const auto rows = testing::modelStorePageRows(kPage);
    const auto all = Repo::allCases();
    // Has to stop the test, since the loop indexes rows by catalogue position and would read past
    // the end of a shorter list. Rows are paired by position alone, so two swapped rows show up as
    // folder mismatches.
    ASSERT_EQ(rows.size(), all.size()) << "one row per catalogue entry, in catalogue order";
    for (std::size_t index = 0; index < all.size(); ++index) {
        if (all[index] == kNoDefaultFolder)
            continue;
        const auto folder = engineDefaultFolders().find(all[index]);
        // An assertion that stops, because the next line dereferences the iterator.
        ASSERT_NE(folder, engineDefaultFolders().end()) << rows[index].repo << " has no engine folder to check";
        // Compares the paths as written, element by element, without touching the disk: nothing is
        // placed or loaded in this test. A trailing slash on one side only would make them differ.
        EXPECT_EQ(placedFolder(rows[index]), folder->second()) << rows[index].repo;
    }
}

TEST_F(ModelStorePage, EndOfUtteranceModelsPlacedAsTheirRowsSayLoadOffline) {
    const std::vector<int> chunkMs{160, 320, 1280};
    for (std::size_t index = 0; index < kEouRows.size(); ++index) {
        const auto &[name, size] = kEouRows[index];
        standins::asr::writeEouRepository(placedFolder(testing::modelStorePageRow(kPage, name)), chunkMs[index]);
        // Only the chunk size is given and loadModels() gets no directory, so the engine has to
        // find the folder by its own default.
        auto engine = StreamingEouAsrManager::create({}, size);
        EXPECT_NO_THROW(engine->loadModels()) << name;
    }
    // Catches a load that asked the hub first and then fell back on the placed files, which would
    // pass the check above. The count covers all the loads of the loop.
    EXPECT_EQ(hub_.requestCount(), 0u);
}

TEST_F(ModelStorePage, LsEendModelsPlacedAsTheirRowsSayLoadOffline) {
    // Used both for the file name and for the load. The two must agree, or the engine would look
    // for a file that was not written.
    const auto step = ModelNames::LSEEND::StepSize::step100ms;
    for (const auto &[name, variant] : kLseendRows) {
        const auto row = testing::modelStorePageRow(kPage, name);
        // The row names only the folder; the file name inside it comes from the same ModelNames
        // function for every variant.
        standins::writeLSEENDStandIn(placedFolder(row) / ModelNames::LSEEND::fileName(variant, step));
        EXPECT_NO_THROW(LSEENDModel::loadFromHuggingFace(variant, step)) << name;
    }
    EXPECT_EQ(hub_.requestCount(), 0u);
}

TEST_F(ModelStorePage, MultilingualG2pModelsPlacedAsTheirRowSaysLoadOffline) {
    g2pstandins::writeMultilingualStandIns(placedFolder(testing::modelStorePageRow(kPage, "multilingualG2p")));
    EXPECT_NO_THROW(MultilingualG2PModel::shared().ensureModelsAvailable());
    // Shows that the models placed can be run as well as found. Only the presence of a result is
    // checked, not which phonemes it holds.
    EXPECT_TRUE(MultilingualG2PModel::shared().phonemize("chat", MultilingualG2PLanguage::french).has_value());
}

// One model of each further engine family: the stand-ins its tools write, placed in the folder its row
// names, and the engine's own default load.
TEST_F(ModelStorePage, ModelsOfFurtherFamiliesPlacedAsTheirRowsSayLoadOffline) {
    // The list is shared with the store access tests, so an entry point added there is loaded here
    // too, provided the page has a row of that name.
    for (const auto &model : testing::storeEntryPoints()) {
        // Kokoro's v3 root is no row's folder: its files are pinned to the hub's listing.
        if (model.folder)
            continue;
        const auto folder = placedFolder(testing::modelStorePageRow(kPage, model.row));
        fs::create_directories(folder);
        model.write(folder);
        // Does not stop at a failure, so one wrong row leaves the remaining families checked.
        EXPECT_NO_THROW(model.load()) << model.row;
    }
    EXPECT_EQ(hub_.requestCount(), 0u);
}

} // namespace
} // namespace sonvale
