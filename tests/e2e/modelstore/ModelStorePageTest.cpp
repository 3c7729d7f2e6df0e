#include "Sonvale/ASR/Parakeet/Streaming/StreamingEouAsrManager.hpp"
#include "Sonvale/Diarizer/LSEEND/LSEENDModel.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "Sonvale/TTS/G2P/MultilingualG2PLanguage.hpp"
#include "Sonvale/TTS/G2P/MultilingualG2PModel.hpp"
#include "Sonvale/TTS/Shared/TtsCacheDirectory.hpp"
#include "asr-standins/EouStandInModels.hpp"
#include "e2e/support/StandInHub.hpp"
#include "g2p-standins/G2PStandInModels.hpp"
#include "neural-diarizer-standins/LSEENDStandIn.hpp"
#include "support/ModelStorePage.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using LSEENDVariant = ModelNames::LSEEND::Variant;

const fs::path kPage = fs::path(SONVALE_SOURCE_DIR) / "docs" / "foundations.md";

// A store and a home of their own (models under <data home>/Sonvale/Models and <home>/.cache/sonvale),
// the loopback hub serving nothing, and the package in offline mode: what loads, loads from what was
// placed by hand.
class ModelStorePage : public ::testing::Test {
protected:
    ModelStorePage()
        : hub_(Repo::vad, [](const fs::path &folder) { fs::create_directories(folder); },
               testing::StandInHub::Home::temporary) {
        ModelHub::setOfflineMode(true);
        MultilingualG2PModel::shared().resetForTesting();
    }
    ~ModelStorePage() override {
        ModelHub::setOfflineMode(false);
        MultilingualG2PModel::shared().resetForTesting();
    }

    // The folder a row names, below the root it names.
    static fs::path placedFolder(const testing::ModelStorePageRow &row) {
        return (row.root == "synthesis" ? synthesisRoot() : storeRoot()) / row.folder;
    }
    static fs::path storeRoot() { return MLModelConfigurationUtils::defaultModelsDirectory(); }
    static fs::path synthesisRoot() { return TtsCacheDirectory::ensure() / "Models"; }

    testing::StandInHub hub_;
};

const std::vector<std::pair<const char *, StreamingChunkSize>> kEouRows{
    {"parakeetEou160", StreamingChunkSize::ms160},
    {"parakeetEou320", StreamingChunkSize::ms320},
    {"parakeetEou1280", StreamingChunkSize::ms1280}};
const std::vector<std::pair<const char *, LSEENDVariant>> kLseendRows{{"lseendAmi", LSEENDVariant::ami},
                                                                      {"lseendCallHome", LSEENDVariant::callhome},
                                                                      {"lseendDihard2", LSEENDVariant::dihard2},
                                                                      {"lseendDihard3", LSEENDVariant::dihard3}};

// The rows whose engines read elsewhere than <root>/<folderName> give the folder each engine reads by
// default, under the root the engine reads from.
TEST_F(ModelStorePage, RowsNameTheFolderEachEngineReadsByDefault) {
    for (const auto &[name, size] : kEouRows) {
        const auto row = testing::modelStorePageRow(kPage, name);
        EXPECT_EQ(row.root, "store") << name;
        EXPECT_EQ(placedFolder(row),
                  StreamingEouAsrManager::modelDirectory(StreamingEouAsrManager::defaultCacheDirectory(), size))
            << name;
    }
    for (const auto &[name, variant] : kLseendRows) {
        const auto row = testing::modelStorePageRow(kPage, name);
        EXPECT_EQ(row.root, "store") << name;
        EXPECT_EQ(placedFolder(row), LSEENDModel::bundleFolder(variant, storeRoot())) << name;
    }
    const auto g2p = testing::modelStorePageRow(kPage, "multilingualG2p");
    EXPECT_EQ(g2p.root, "synthesis");
    EXPECT_EQ(placedFolder(g2p), MultilingualG2PModel::modelFolder());
}

TEST_F(ModelStorePage, EndOfUtteranceModelsPlacedAsTheirRowsSayLoadOffline) {
    const std::vector<int> chunkMs{160, 320, 1280};
    for (std::size_t index = 0; index < kEouRows.size(); ++index) {
        const auto &[name, size] = kEouRows[index];
        standins::asr::writeEouRepository(placedFolder(testing::modelStorePageRow(kPage, name)), chunkMs[index]);
        auto engine = StreamingEouAsrManager::create({}, size);
        EXPECT_NO_THROW(engine->loadModels()) << name;
    }
    EXPECT_EQ(hub_.requestCount(), 0u);
}

TEST_F(ModelStorePage, LsEendModelsPlacedAsTheirRowsSayLoadOffline) {
    const auto step = ModelNames::LSEEND::StepSize::step100ms;
    for (const auto &[name, variant] : kLseendRows) {
        const auto row = testing::modelStorePageRow(kPage, name);
        standins::writeLSEENDStandIn(placedFolder(row) / ModelNames::LSEEND::fileName(variant, step));
        EXPECT_NO_THROW(LSEENDModel::loadFromHuggingFace(variant, step)) << name;
    }
    EXPECT_EQ(hub_.requestCount(), 0u);
}

TEST_F(ModelStorePage, MultilingualG2pModelsPlacedAsTheirRowSaysLoadOffline) {
    g2pstandins::writeMultilingualStandIns(placedFolder(testing::modelStorePageRow(kPage, "multilingualG2p")));
    EXPECT_NO_THROW(MultilingualG2PModel::shared().ensureModelsAvailable());
    EXPECT_TRUE(MultilingualG2PModel::shared().phonemize("chat", MultilingualG2PLanguage::french).has_value());
}

} // namespace
} // namespace sonvale
