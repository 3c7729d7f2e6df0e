#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Repo.hpp"

#include "ScopedEnvironment.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

using sonvale::AppLogger;
using sonvale::ModelRegistry;
using sonvale::ProxySettings;
using sonvale::Repo;
using sonvale::testing::LogCapture;
using sonvale::testing::ScopedEnvironment;

namespace {

// The registry is process-wide: every test starts from the state of a fresh process, with none of
// the variables it reads set.
class ModelRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static void reset() {
        ModelRegistry::clearBaseURL();
        ModelRegistry::setRepoOverrides({});
        ModelRegistry::setRevisionOverrides({});
    }

    ScopedEnvironment registryURL_{"REGISTRY_URL", std::nullopt};
    ScopedEnvironment modelRegistryURL_{"MODEL_REGISTRY_URL", std::nullopt};
    ScopedEnvironment httpsProxy_{"https_proxy", std::nullopt};
    ScopedEnvironment httpProxy_{"http_proxy", std::nullopt};
};

const std::string kVad = Repo(Repo::vad).remotePath();

struct TextCase {
    std::string input;
    std::string expected;
};

} // namespace

TEST_F(ModelRegistryTest, BaseAddressPrecedence) {
    struct Case {
        std::optional<std::string> registryURL;
        std::optional<std::string> modelRegistryURL;
        std::optional<std::string> callerValue;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, std::string(ModelRegistry::defaultBaseURL)},
        {"http://a.test", "http://b.test", std::nullopt, "http://a.test"},
        {std::nullopt, "http://b.test", std::nullopt, "http://b.test"},
        {"", "http://b.test", std::nullopt, ""},
        {" http://a.test/ ", std::nullopt, std::nullopt, " http://a.test/ "},
        {"http://a.test", "http://b.test", "http://caller.test", "http://caller.test"},
    };
    for (const auto &c : cases) {
        ScopedEnvironment registry("REGISTRY_URL", c.registryURL);
        ScopedEnvironment modelRegistry("MODEL_REGISTRY_URL", c.modelRegistryURL);
        if (c.callerValue)
            ModelRegistry::setBaseURL(*c.callerValue);
        else
            ModelRegistry::clearBaseURL();
        EXPECT_EQ(ModelRegistry::baseURL(), c.expected) << c.expected;
    }
    EXPECT_TRUE(ModelRegistry::defaultBaseURL.starts_with("https://"));
    EXPECT_FALSE(ModelRegistry::defaultBaseURL.ends_with("/"));
}

TEST_F(ModelRegistryTest, EnvironmentIsReadAtEveryCallUntilACallerSetsTheAddress) {
    {
        ScopedEnvironment registry("REGISTRY_URL", "http://127.0.0.1:9000");
        EXPECT_EQ(ModelRegistry::baseURL(), "http://127.0.0.1:9000");
    }
    EXPECT_EQ(ModelRegistry::baseURL(), ModelRegistry::defaultBaseURL);
    ModelRegistry::setBaseURL("http://first.test");
    ModelRegistry::setBaseURL("http://second.test");
    ScopedEnvironment registry("REGISTRY_URL", "http://127.0.0.1:9000");
    EXPECT_EQ(ModelRegistry::baseURL(), "http://second.test");
}

TEST_F(ModelRegistryTest, AddressBuildersJoinTheirPartsUnchanged) {
    ModelRegistry::setBaseURL("https://hub.test");
    ModelRegistry::setRepoOverrides({{"Tallisk", "Mirror"}});
    EXPECT_EQ(ModelRegistry::resolveModel(kVad, "dir/model.mlmodelc/weights/weight.bin", "main"),
              "https://hub.test/Mirror/vad-models-coreml/resolve/main/dir/model.mlmodelc/weights/weight.bin");
    EXPECT_EQ(ModelRegistry::apiModels(kVad, "tree/main/sub"),
              "https://hub.test/api/models/Mirror/vad-models-coreml/tree/main/sub");
    // Data sets have no overrides.
    EXPECT_EQ(ModelRegistry::apiDatasets("Tallisk/words", "tree/main"),
              "https://hub.test/api/datasets/Tallisk/words/tree/main");
    EXPECT_EQ(ModelRegistry::resolveDataset("Tallisk/words", "a/b.json", "v1"),
              "https://hub.test/datasets/Tallisk/words/resolve/v1/a/b.json");
    EXPECT_EQ(ModelRegistry::resolveDatasetBase("Tallisk/words", "v1"),
              "https://hub.test/datasets/Tallisk/words/resolve/v1");
    // The revision given is used as it is; revision overrides are the caller's business.
    ModelRegistry::setRevisionOverrides({{"Tallisk", "v2"}});
    EXPECT_EQ(ModelRegistry::resolveModel(kVad, "x", "main"),
              "https://hub.test/Mirror/vad-models-coreml/resolve/main/x");

    ModelRegistry::setBaseURL("https://hub.test/");
    EXPECT_EQ(ModelRegistry::apiModels(kVad, "tree/main"),
              "https://hub.test//api/models/Mirror/vad-models-coreml/tree/main");
}

TEST_F(ModelRegistryTest, EmptyBaseAddressGivesAddressesFromTheRoot) {
    ScopedEnvironment registry("REGISTRY_URL", "");
    EXPECT_EQ(ModelRegistry::resolveModel(kVad, "x.json", "main"), "/Tallisk/vad-models-coreml/resolve/main/x.json");
}

TEST_F(ModelRegistryTest, RejectsTextThatIsNoURL) {
    struct Case {
        std::string base;
        std::string file;
    };
    const Case cases[] = {
        {"https://hub.test", "dir/with blank.json"},
        {"https://hub.test", "bad%zzescape"},
        {"https://hub.test", "cut%2"},
        {"https://hub.test", "a\"quote"},
        {"https://hub.test", "caf\xC3\xA9.json"},
        {"https://hub.test:port", "x"},
        {"1https://hub.test", "x"},
        {"https://hub test", "x"},
    };
    for (const auto &c : cases) {
        ModelRegistry::setBaseURL(c.base);
        const auto whole = c.base + "/" + kVad + "/resolve/main/" + c.file;
        try {
            ModelRegistry::resolveModel(kVad, c.file, "main");
            ADD_FAILURE() << "accepted " << whole;
        } catch (const ModelRegistry::Error &error) {
            EXPECT_EQ(error.errorCode(), ModelRegistry::ErrorCode::invalidURL);
            EXPECT_EQ(error.rejectedText(), whole);
            EXPECT_EQ(std::string(error.what()), "Invalid URL construction: " + whole);
        }
    }
    // The base text of a data set is never checked.
    ModelRegistry::setBaseURL("https://hub test");
    EXPECT_EQ(ModelRegistry::resolveDatasetBase("d", "main"), "https://hub test/datasets/d/resolve/main");
}

TEST_F(ModelRegistryTest, AcceptsValidURLForms) {
    for (const char *base : {"https://hub.test", "http://127.0.0.1:8080", "http://[::1]:8080", "http://user:pw@h.test",
                             "https://hub.test/prefix", "file:///tmp/hub"}) {
        ModelRegistry::setBaseURL(base);
        EXPECT_NO_THROW(ModelRegistry::resolveModel(kVad, "a/b%20c.json?download=1#top", "main")) << base;
    }
}

TEST_F(ModelRegistryTest, PercentEncodedPathsMakeValidAddresses) {
    const TextCase cases[] = {
        {"dir/Model.mlmodelc/coremldata.bin", "dir/Model.mlmodelc/coremldata.bin"},
        {"with blank/a#b?c%d.json", "with%20blank/a%23b%3Fc%25d.json"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {"keep-._~!$&'()*+,;=:@", "keep-._~!$&'()*+,;=:@"},
    };
    ModelRegistry::setBaseURL("https://hub.test");
    for (const auto &c : cases) {
        EXPECT_EQ(ModelRegistry::percentEncodedPath(c.input), c.expected);
        EXPECT_NO_THROW(ModelRegistry::resolveModel(kVad, ModelRegistry::percentEncodedPath(c.input), "main"));
    }
}

TEST_F(ModelRegistryTest, RepositoryOverridesTakeTheLongestMatchingKey) {
    EXPECT_EQ(ModelRegistry::mapRepoPath(kVad), kVad);
    ModelRegistry::setRepoOverrides({{"Tallisk", "Mirror"}, {"Tallisk/vad-models-coreml", "Other/vad-fork"}});
    const TextCase cases[] = {
        {"Tallisk/vad-models-coreml", "Other/vad-fork"},
        {"Tallisk/kokoro-models-coreml", "Mirror/kokoro-models-coreml"},
        {"Tallisk", "Mirror"},
        {"Tallisks/vad-models-coreml", "Tallisks/vad-models-coreml"},
        {"Tallisk/vad-models-coreml-v2", "Mirror/vad-models-coreml-v2"},
        {"Tallisk/vad-models-coreml/sub", "Other/vad-fork/sub"},
        {"Elsewhere/x", "Elsewhere/x"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ModelRegistry::mapRepoPath(c.input), c.expected) << c.input;
}

TEST_F(ModelRegistryTest, RevisionOverridesReplaceTheDefault) {
    EXPECT_EQ(ModelRegistry::mapRevision(kVad, "main"), "main");
    ModelRegistry::setRevisionOverrides({{"Tallisk", "v2"}, {"Tallisk/diarizer-models-coreml", "abc123"}});
    const TextCase cases[] = {
        {kVad, "v2"},
        {Repo(Repo::diarizer).remotePath(), "abc123"},
        {"Tallisk", "v2"},
        {"TalliskExtra/vad", "main"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ModelRegistry::mapRevision(c.input, "main"), c.expected) << c.input;
    EXPECT_EQ(ModelRegistry::revisionOverrides().size(), 2u);
}

TEST_F(ModelRegistryTest, NoProxyVariablesGiveNoSettings) {
    LogCapture logs;
    EXPECT_EQ(ModelRegistry::configureProxySettings(), std::nullopt);
    EXPECT_TRUE(logs.messages().empty());
}

TEST_F(ModelRegistryTest, ProxyWithoutPortIsSkippedWithAWarningAndTheOtherStillApplies) {
    ScopedEnvironment https("https_proxy", "http://proxy.test");
    ScopedEnvironment http("http_proxy", "http://10.0.0.1:3128");
    LogCapture logs;
    const auto settings = ModelRegistry::configureProxySettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->https, std::nullopt);
    EXPECT_EQ(settings->http, (ProxySettings::Endpoint{"10.0.0.1", 3128}));
    const auto entries = logs.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, AppLogger::Level::warning);
    EXPECT_EQ(entries[0].category, "ModelRegistry");
    EXPECT_EQ(entries[0].message, "Invalid HTTPS proxy URL: http://proxy.test");
    EXPECT_EQ(entries[1].level, AppLogger::Level::info);
    EXPECT_EQ(entries[1].message, "Configured HTTP proxy: 10.0.0.1:3128");
}

TEST_F(ModelRegistryTest, BothProxiesUseOnlyHostAndPort) {
    ScopedEnvironment https("https_proxy", "https://alice:s3cret@secure.test:8443/some/path");
    ScopedEnvironment http("http_proxy", "socks5://[::1]:1080");
    LogCapture logs;
    const auto settings = ModelRegistry::configureProxySettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->https, (ProxySettings::Endpoint{"secure.test", 8443}));
    EXPECT_EQ(settings->http, (ProxySettings::Endpoint{"[::1]", 1080}));
    EXPECT_TRUE(logs.contains("Configured HTTPS proxy: secure.test:8443"));
    EXPECT_FALSE(logs.containsFragment("s3cret"));
}

TEST_F(ModelRegistryTest, InvalidProxyIsLoggedWithoutItsCredentials) {
    const TextCase cases[] = {
        {"http://alice:s3cret@proxy.test", "http://***@proxy.test"},
        {"http://alice:s3cret@proxy.test:notaport", "http://***@proxy.test:notaport"},
        {"http://alice:s3c@ret@proxy.test/", "http://***@proxy.test/"},
        {"alice:s3cret@proxy.test:3128", "***@proxy.test:3128"},
        {"http://proxy.test:70000", "http://proxy.test:70000"},
        {"proxy.test:3128", "proxy.test:3128"},
        {"http://:3128", "http://:3128"},
        {"", ""},
    };
    for (const auto &c : cases) {
        LogCapture logs;
        EXPECT_EQ(ModelRegistry::parseProxyURL(c.input, "HTTPS"), std::nullopt) << c.input;
        EXPECT_EQ(logs.messages(), std::vector<std::string>{"Invalid HTTPS proxy URL: " + c.expected}) << c.input;
        EXPECT_FALSE(logs.containsFragment("s3c")) << c.input;
    }
}

TEST_F(ModelRegistryTest, UnknownProxyTypeGivesNothingAndLogsNothing) {
    LogCapture logs;
    EXPECT_EQ(ModelRegistry::parseProxyURL("http://proxy.test:3128", "SOCKS"), std::nullopt);
    EXPECT_TRUE(logs.messages().empty());
}
