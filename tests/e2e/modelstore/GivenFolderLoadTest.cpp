#include "Sonvale/ASR/Canary/CanaryModels.hpp"
#include "Sonvale/ASR/Paraformer/ParaformerModels.hpp"
#include "Sonvale/ASR/SenseVoice/SenseVoiceModels.hpp"
#include "Sonvale/Shared/Download/ModelCache.hpp"
#include "Sonvale/Shared/Download/ModelStoreLock.hpp"
#include "Sonvale/VAD/FsmnVadModels.hpp"
#include "asr-standins/CanaryStandInModels.hpp"
#include "asr-standins/ParaformerStandInModels.hpp"
#include "asr-standins/SenseVoiceStandInModels.hpp"
#include "support/FileContents.hpp"
#include "support/TemporaryDirectory.hpp"
#include "vad-standins/VadStandInRepository.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace sonvale {
namespace {

namespace fs = std::filesystem;

// An engine's load of a folder its caller names, as after download(false), with the stand-in repository
// its tools write.
struct GivenFolderLoad {
    const char *engine;
    std::function<void(const fs::path &)> write;
    std::function<void(const fs::path &)> load;
};

const GivenFolderLoad kLoads[] = {
    {"SenseVoice", [](const fs::path &folder) { standins::asr::writeSenseVoiceRepository(folder); },
     [](const fs::path &folder) { SenseVoiceModels::load(folder, SenseVoiceEncoderPrecision::int8); }},
    {"Paraformer", [](const fs::path &folder) { standins::asr::writeParaformerRepository(folder); },
     [](const fs::path &folder) { ParaformerModels::load(folder, ParaformerPrecision::fp16); }},
    {"Canary", [](const fs::path &folder) { standins::asr::writeCanaryRepository(folder); },
     [](const fs::path &folder) { CanaryModels::load(folder, CanaryPrecision::fp16); }},
    {"FSMN-VAD", [](const fs::path &folder) { standins::writeFsmnRepository(folder); },
     [](const fs::path &folder) { FsmnVadModels::load(folder); }},
};

// A store folder is read as the store reads it, under its lock: one with its lock file beside it, that a
// run killed while replacing it left with the whole release set aside and a download begun in its place,
// is read once the release is back; one known by its revision marker gets its lock file. A folder the
// caller made is read as it is, and nothing of the store's appears beside it.
TEST(GivenFolderLoad, AStoreFolderIsReadUnderItsLockAndOneTheCallerMadeAsItIs) {
    for (const auto &engine : kLoads) {
        {
            SCOPED_TRACE(std::string(engine.engine) + ", a killed replacement beside the lock file");
            const testing::TemporaryDirectory store;
            const fs::path folder = store / "models";
            engine.write(folder);
            testing::writeFile(ModelStoreLock::lockFile(folder), "");
            fs::rename(folder, store / ".models.set-aside");
            testing::writeFile(folder / "vocab.json.partial", "{\"");
            EXPECT_NO_THROW(engine.load(folder));
            EXPECT_FALSE(fs::exists(store / ".models.set-aside")) << "the release set aside stays there";
        }
        {
            SCOPED_TRACE(std::string(engine.engine) + ", a revision marker");
            const testing::TemporaryDirectory store;
            engine.write(store / "models");
            testing::writeFile(store / "models" / ModelCache::kRevisionMarker, "main\n");
            EXPECT_NO_THROW(engine.load(store / "models"));
            EXPECT_TRUE(fs::exists(ModelStoreLock::lockFile(store / "models"))) << "read without the lock";
        }
        SCOPED_TRACE(std::string(engine.engine) + ", a folder of the caller's");
        const testing::TemporaryDirectory own;
        engine.write(own / "models");
        EXPECT_NO_THROW(engine.load(own / "models"));
        EXPECT_FALSE(fs::exists(ModelStoreLock::lockFile(own / "models"))) << "took the store's lock";
    }
}

} // namespace
} // namespace sonvale
