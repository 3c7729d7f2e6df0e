/*
 * Checks three things that speech engines share: an error type that sets its argument into a fixed
 * phrase, the presets that choose compute units, and the cache folder below HOME. The preset tests
 * compare tables of spellings with both parsers, one strict and one lenient. The cache tests point
 * HOME at a temporary directory through a scoped guard, so the real home folder stays untouched
 * and the old value comes back even when a failed assertion ends a test early.
 */
#include "Sonvale/TTS/Shared/TTSError.hpp"
#include "Sonvale/TTS/Shared/TtsCacheDirectory.hpp"
#include "Sonvale/TTS/Shared/TtsComputeUnitPreset.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using Preset = TtsComputeUnitPreset;

TEST(TTSError, DescriptionsAreFixedAroundTheirText) {
    struct Case {
        TTSError error;
        TTSErrorCode kind;
        const char *description;
    };
    for (const auto &[error, kind, description] : {
             Case{TTSError::downloadFailed("timed out"), TTSErrorCode::downloadFailed, "Download failed: timed out"},
             Case{TTSError::corruptedModel("kokoro"), TTSErrorCode::corruptedModel, "Model kokoro is corrupted"},
             Case{TTSError::modelNotFound("kokoro"), TTSErrorCode::modelNotFound, "Model kokoro not found"},
             Case{TTSError::processingFailed("no voice"), TTSErrorCode::processingFailed,
                  "Processing failed: no voice"},
         }) {
        EXPECT_STREQ(error.what(), description);
        EXPECT_EQ(error.kind(), kind) << description;
        EXPECT_EQ(error.domain(), TTSError::errorDomain);
    }
    // The detail is the bare argument, without the phrase that what() puts around it.
    EXPECT_EQ(TTSError::modelNotFound("x").detail(), "x");
}

TEST(TtsComputeUnitPreset, RawValuesCliValuesAndUnitsOfEveryPreset) {
    struct Case {
        Preset preset;
        const char *raw;
        const char *cli;
        // Empty for the default and aneTailGpu presets, for which uniformUnits gives no single
        // setting.
        std::optional<MLComputeUnits> units;
    };
    const Case cases[] = {
        {Preset::defaultPreset, "default", "default", std::nullopt},
        {Preset::allAne, "allAne", "all-ane", MLComputeUnits::cpuAndNeuralEngine},
        {Preset::cpuAndGpu, "cpuAndGpu", "cpu-and-gpu", MLComputeUnits::cpuAndGPU},
        {Preset::cpuOnly, "cpuOnly", "cpu-only", MLComputeUnits::cpuOnly},
        {Preset::aneTailGpu, "aneTailGpu", "ane-tail-gpu", std::nullopt},
    };
    // The loop indexes allTtsComputeUnitPresets by table row, so a size mismatch has to stop the
    // test here. A newly added preset fails at this point until it has a row.
    ASSERT_EQ(std::size(cases), allTtsComputeUnitPresets.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        // Rows are compared by position, so the order of the preset list is pinned as well as its
        // content.
        EXPECT_EQ(allTtsComputeUnitPresets[i], c.preset) << c.raw;
        EXPECT_EQ(rawValue(c.preset), c.raw);
        EXPECT_EQ(cliValue(c.preset), c.cli);
        EXPECT_EQ(uniformUnits(c.preset), c.units) << c.raw;
        // Both spellings must parse back to the preset that produced them.
        EXPECT_EQ(ttsComputeUnitPresetFromRawValue(c.raw), c.preset) << c.raw;
        EXPECT_EQ(ttsComputeUnitPresetFromCliValue(c.cli), c.preset) << c.cli;
    }
}

// The raw-value parser compares case and blanks exactly and does not take the command-line
// spelling: "cpu-only" is refused although cliValue gives just that for cpuOnly.
TEST(TtsComputeUnitPreset, RawValuesAreExact) {
    for (const char *refused : {"cpu-only", "cpuonly", "CPUONLY", "Default", "", " cpuOnly"})
        EXPECT_EQ(ttsComputeUnitPresetFromRawValue(refused), std::nullopt) << refused;
}

TEST(TtsComputeUnitPreset, CliValuesAcceptEveryListedFormInAnyCase) {
    struct Case {
        const char *text;
        std::optional<Preset> preset;
    };
    // Naming Case in the first element fixes the element type of the list, and the bare braces
    // after it convert to that type.
    for (const auto &[text, preset] : {
             Case{"default", Preset::defaultPreset},
             {"DEFAULT", Preset::defaultPreset},
             {"all-ane", Preset::allAne},
             {"ANE", Preset::allAne},
             {"Neural-Engine", Preset::allAne},
             {"cpu-and-gpu", Preset::cpuAndGpu},
             {"CpuAndGpu", Preset::cpuAndGpu},
             {"gpu", Preset::cpuAndGpu},
             {"cpu-only", Preset::cpuOnly},
             {"CPU", Preset::cpuOnly},
             {"cpuonly", Preset::cpuOnly},
             {"ane-tail-gpu", Preset::aneTailGpu},
             {"AneTailGpu", Preset::aneTailGpu},
             {"M5", Preset::aneTailGpu},
             // Refused: blanks are not trimmed, and "all-ane" has no hyphen-less form.
             {"allane", std::nullopt},
             {"AllAne", std::nullopt},
             {" cpu", std::nullopt},
             {"gpu ", std::nullopt},
             {"", std::nullopt},
             {"cpu_only", std::nullopt},
             {"neural engine", std::nullopt},
             {"\u212Apu", std::nullopt}, // the Kelvin sign lower-cases to "k", not to a letter of any form
         })
        EXPECT_EQ(ttsComputeUnitPresetFromCliValue(text), preset) << text;
}

// Points HOME somewhere else for one test and puts the old value back.
class ScopedHome {
public:
    explicit ScopedHome(const fs::path &home) {
        // The value is copied before setenv runs, because the pointer from getenv may not survive
        // a change of the environment. A HOME that was not set leaves previous_ empty.
        if (const char *value = std::getenv("HOME"))
            previous_ = value;
        setenv("HOME", home.c_str(), 1);
    }
    // A variable that was absent is removed again instead of being left as an empty string.
    ~ScopedHome() { previous_ ? setenv("HOME", previous_->c_str(), 1) : unsetenv("HOME"); }
    // A copy would restore HOME a second time, possibly after a later guard had changed it.
    ScopedHome(const ScopedHome &) = delete;
    ScopedHome &operator=(const ScopedHome &) = delete;

private:
    std::optional<std::string> previous_;
};

TEST(TtsCacheDirectory, CreatesTheFolderOnceBelowHome) {
    testing::TemporaryDirectory home;
    // Declared after home and therefore destroyed first, so HOME no longer names the directory
    // when that object goes.
    ScopedHome scoped(home.path());
    const auto folder = TtsCacheDirectory::ensure();
    EXPECT_EQ(folder, home / ".cache" / "sonvale");
    ASSERT_TRUE(fs::is_directory(folder));

    // A second call finds the folder and leaves what it holds alone.
    std::ofstream(folder / "marker") << "kept";
    EXPECT_EQ(TtsCacheDirectory::ensure(), folder);
    EXPECT_TRUE(fs::exists(folder / "marker"));
}

// An entry of another kind at the path is returned as it is: no exception, and the file is not
// replaced by a folder.
TEST(TtsCacheDirectory, UsesWhateverExistsAtThePath) {
    testing::TemporaryDirectory home;
    ScopedHome scoped(home.path());
    fs::create_directories(home / ".cache");
    std::ofstream(home / ".cache" / "sonvale") << "a file, not a folder";
    EXPECT_EQ(TtsCacheDirectory::ensure(), home / ".cache" / "sonvale");
    EXPECT_TRUE(fs::is_regular_file(home / ".cache" / "sonvale"));
}

TEST(TtsCacheDirectory, ReportsAFolderThatCannotBeCreated) {
    testing::TemporaryDirectory home;
    std::ofstream(home / "plain-file") << "";
    // HOME is a regular file here, so no folder can be made below it. This fails for a privileged
    // user too, whom permission bits would not stop.
    ScopedHome scoped(home / "plain-file");
    EXPECT_THROW(TtsCacheDirectory::ensure(), fs::filesystem_error);
}

} // namespace
} // namespace sonvale
