#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"

#include "ScopedEnvironment.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using sonvale::Repo;
using sonvale::platform::ml::MLComputeUnits;
using sonvale::testing::ScopedEnvironment;
using sonvale::testing::TemporaryDirectory;
namespace Utils = sonvale::MLModelConfigurationUtils;
namespace fs = std::filesystem;

TEST(MLModelConfigurationUtils, DefaultConfigurationAllowsLowPrecisionAccumulation) {
    for (const auto units : {MLComputeUnits::cpuOnly, MLComputeUnits::cpuAndGPU, MLComputeUnits::all,
                             MLComputeUnits::cpuAndNeuralEngine}) {
        const auto configuration = Utils::defaultConfiguration(units);
        EXPECT_EQ(configuration.computeUnits, units);
        EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
        EXPECT_EQ(configuration.functionName, std::nullopt);
    }
}

TEST(MLModelConfigurationUtils, StoreFoldersBelowTheDataHomeAreNotCreated) {
    TemporaryDirectory dataHome;
    ScopedEnvironment environment("XDG_DATA_HOME", dataHome.path().string());
    const auto root = dataHome / "Sonvale" / "Models";
    struct Case {
        std::optional<Repo> repo;
        fs::path expected;
    };
    const Case cases[] = {
        {std::nullopt, root},
        {Repo::vad, root / "vad-models"},
        {Repo::lseendDihard3, root / "ls-eend" / "dih3"},
        {Repo::kokoroAne, root / "kokoro-models-coreml" / "ANE"},
        {Repo::parakeetEou320, root / "parakeet-eou-streaming" / "320ms"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Utils::defaultModelsDirectory(c.repo), c.expected);
    EXPECT_TRUE(fs::is_empty(dataHome.path()));
}

TEST(MLModelConfigurationUtils, HomeDefaultWhenDataHomeIsUnsetEmptyOrRelative) {
    TemporaryDirectory home;
    ScopedEnvironment homeVariable("HOME", home.path().string());
    const auto expected = home / ".local" / "share" / "Sonvale" / "Models";
    for (const auto &dataHome : std::initializer_list<std::optional<std::string>>{std::nullopt, "", "relative/share"}) {
        ScopedEnvironment environment("XDG_DATA_HOME", dataHome);
        EXPECT_EQ(Utils::defaultModelsDirectory(), expected) << dataHome.value_or("(unset)");
    }
}
