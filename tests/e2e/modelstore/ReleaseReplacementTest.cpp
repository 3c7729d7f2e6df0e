#include "Sonvale/ASR/Canary/CanaryModels.hpp"
#include "Sonvale/ASR/Paraformer/ParaformerModels.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcModels.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonvale/ASR/SenseVoice/SenseVoiceModels.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizerManager.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "Sonvale/Shared/Download/ModelCache.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "e2e/support/ModelRepositoryFixtures.hpp"
#include "e2e/support/StandInHub.hpp"
#include "e2e/support/UnmovableFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using testing::StandInHub;

// Nothing is forced here: the replacement comes about only because the marker in the folder names
// another revision.
void downloadRepository() {
    ModelHub::download(Repo::diarizer, MLModelConfigurationUtils::defaultModelsDirectory());
}

// One way to replace a release, run against a folder that can or cannot be moved.
struct ReplacementCase {
    const char *name;
    Repo repo;
    // Selects the files the hub publishes and the first download fetches. It must name the
    // precision that replace asks for, or the final comparison would be between different sets of
    // files.
    std::optional<std::string> variant;
    std::function<void()> replace;
    // The older release carries another revision's marker (else the current one).
    bool olderRevision;
    bool unmovable;
};

// Every store entry that replaces a release keeps the old one, byte for byte, when the new one cannot
// arrive: set aside, or, when the folder cannot be moved, never deleted. What replaces it arrives whole,
// none of the old release's bytes left, also in a folder that cannot be moved.
TEST(ReleaseReplacement, TheOldReleaseSurvivesAnOutageAndGoesOnlyOnceTheNewOneIsWhole) {
    const auto paraformer = [] { ParaformerModels::download(ParaformerPrecision::fp16, true); };
    const auto senseVoice = [] { SenseVoiceModels::download(SenseVoiceEncoderPrecision::int8, true); };
    const auto canary = [] { CanaryModels::download(CanaryPrecision::int8, true); };
    const std::string int8(rawValue(SenseVoiceEncoderPrecision::int8));
    const std::string canaryInt8(rawValue(CanaryPrecision::int8));
    // The forced cases keep the current revision's marker, so only the force flag can cause their
    // replacement; the revision cases rely on the marker alone.
    const ReplacementCase cases[] = {
        {"another revision", Repo::diarizer, std::nullopt, downloadRepository, true, false},
        {"another revision, unmovable folder", Repo::diarizer, std::nullopt, downloadRepository, true, true},
        {"forced Paraformer", Repo::paraformerLargeZh, std::nullopt, paraformer, false, false},
        {"forced Paraformer, unmovable folder", Repo::paraformerLargeZh, std::nullopt, paraformer, false, true},
        {"forced SenseVoice", Repo::senseVoiceSmall, int8, senseVoice, false, false},
        {"forced SenseVoice, unmovable folder", Repo::senseVoiceSmall, int8, senseVoice, false, true},
        {"forced Canary", Repo::canary1bV2, canaryInt8, canary, false, false},
        {"forced Canary, unmovable folder", Repo::canary1bV2, canaryInt8, canary, false, true},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        const auto published = testing::plainReleaseFiles(row.repo, row.variant);
        // The marker is written and checked with the revision as the registry maps it, which need
        // not be the catalogue's own.
        const std::string revision = ModelRegistry::mapRevision(row.repo.remotePath(), row.repo.revision());
        // A new hub for each case, so the failure set near the end does not reach the next one.
        StandInHub hub(row.repo, published);
        const fs::path folder = hub.repositoryFolder();
        ModelHub::download(row.repo, MLModelConfigurationUtils::defaultModelsDirectory(), row.variant);
        std::optional<testing::UnmovableFolder> unmovable;
        // Made only after the first download has put the folder in place, and declared after the
        // hub, so it is released before the hub goes.
        if (row.unmovable)
            unmovable.emplace(folder);
        // Marks the folder in a way that any leftover shows: a file the new release lacks, and
        // other bytes in every published file, so that "abc" becomes "older abc". Each stream is a
        // temporary, closed at the end of its statement, before the store reads the files.
        const auto makeOlder = [&] {
            std::ofstream(folder / ModelCache::kRevisionMarker) << (row.olderRevision ? "an-older-revision" : revision)
                                                                << "\n";
            std::ofstream(folder / "only-in-the-older-release.bin") << "old";
            for (const auto &[path, data] : published)
                std::ofstream(folder / path, std::ios::trunc) << "older " << data;
        };
        const auto expectNoStagingLeft = [&](const char *when) {
            for (const char *name :
                 {".incoming-release", ".installing-release", ".outgoing-release", ".previous-release"})
                EXPECT_FALSE(fs::exists(folder / name)) << when << ": " << name;
            // The set-aside copy lies beside the folder, not in it: for a folder named "m" it is
            // ".m.set-aside" in the parent.
            EXPECT_FALSE(fs::exists(folder.parent_path() / ("." + folder.filename().string() + ".set-aside")))
                << when;
        };

        makeOlder();
        EXPECT_NO_THROW(row.replace());
        EXPECT_TRUE(ModelCache::fitsRevision(folder, revision));
        EXPECT_FALSE(fs::exists(folder / "only-in-the-older-release.bin"));
        auto arrived = testing::filesBelow(folder);
        // The store writes the marker itself and the hub does not publish it, so it would spoil
        // the comparison.
        arrived.erase(ModelCache::kRevisionMarker);
        EXPECT_TRUE(arrived == published) << "the new release arrived whole, without an older byte";
        expectNoStagingLeft("after a replacement");

        makeOlder();
        const auto before = testing::filesBelow(folder);
        // The last path in the map's order; this needs at least one published file.
        const std::string failing = (--published.end())->first;
        hub.fail(failing, 404);
        try {
            row.replace();
            ADD_FAILURE() << "a replacement that could not fetch " << failing << " reported success";
        } catch (const DownloadError &error) {
            // Only a folder that cannot be moved must be named in the message. Where it can be
            // moved, another standard exception is accepted too, as the next handler shows.
            if (row.unmovable) {
                EXPECT_NE(std::string(error.what()).find(folder.string()), std::string::npos) << error.what();
            }
        } catch (const std::exception &error) {
            EXPECT_FALSE(row.unmovable) << "not the store's error: " << error.what();
        }
        // Reached after a wrongly reported success as well, since ADD_FAILURE does not leave the
        // test.
        EXPECT_TRUE(testing::filesBelow(folder) == before) << "the older release is as it was, byte for byte";
        expectNoStagingLeft("after an outage");
    }
}

// A forced download that fetches a folder again where it stands cannot tell its old copy from the new:
// when the folder cannot be moved aside, the call fails naming it and the cause, and leaves it as it was,
// rather than report the old copy as downloaded.
TEST(ReleaseReplacement, AForcedDownloadOfAFolderThatCannotBeMovedAsideSaysSo) {
    struct Case {
        const char *name;
        std::function<fs::path()> folder;
        std::function<void()> force;
    };
    const Case cases[] = {
        {"Parakeet TDT", [] { return AsrModels::defaultCacheDirectory(AsrModelVersion::v3); },
         [] { AsrModels::download(std::nullopt, true, AsrModelVersion::v3); }},
        {"Parakeet CTC", [] { return CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m); },
         [] { CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, true); }},
        {"offline diarizer",
         [] { return OfflineDiarizerModels::defaultModelsDirectory() / Repo(Repo::diarizer).folderName(); },
         [] {
             OfflineDiarizerManager(OfflineDiarizerConfig::defaultConfig())
                 .prepareModels(std::nullopt, std::nullopt, true);
         }},
    };
    // Publishes none of the models below, so a download that went ahead would fail as well. The
    // checks on the message tell a refused move from such a failure.
    StandInHub hub(Repo::vad, [](const fs::path &folder) { fs::create_directories(folder); });
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        const fs::path folder = row.folder();
        fs::create_directories(folder);
        std::ofstream(folder / "old-copy.bin") << "old";
        const auto before = testing::filesBelow(folder);
        // Held to the end of the iteration, so the last comparison still sees the folder in its
        // unmovable state.
        const testing::UnmovableFolder unmovable(folder);
        try {
            row.force();
            ADD_FAILURE() << "the old copy was reported as downloaded";
        } catch (const DownloadError &error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(folder.string()), std::string::npos) << message;
            // Takes the text from the standard library instead of spelling it out, so it follows
            // the platform's own wording.
            EXPECT_NE(message.find(std::make_error_code(std::errc::device_or_resource_busy).message()),
                      std::string::npos)
                << message;
        } catch (const std::exception &error) {
            ADD_FAILURE() << "not the store's error: " << error.what();
        }
        EXPECT_TRUE(testing::filesBelow(folder) == before) << "the folder is as it was";
    }
}

} // namespace
} // namespace sonvale
