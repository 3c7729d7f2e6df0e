#pragma once

#include "FakeModelHub.hpp"
#include "Sonvale/Catalogue/ScopedEnvironment.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace sonvale::testing {

// The stand-in Kokoro repository, written once per run: its folder and its files by path.
struct PublishedKokoro {
    PublishedKokoro();
    TemporaryDirectory folder;
    std::map<std::string, std::string> files;
};
const PublishedKokoro &publishedKokoro();

// A loopback hub serving the stand-in repository (one remote path behind every Kokoro repository), a
// temporary home whose synthesis cache starts empty, and the log lines written meanwhile.
class KokoroHubTest : public ::testing::Test {
protected:
    KokoroHubTest();
    ~KokoroHubTest() override;

    // <home>/.cache/sonvale/Models
    std::filesystem::path modelsRoot() const;
    // The local folder of a language folder of the repository ("ANE", "ANE-zh", "ANE-ja").
    std::filesystem::path languageFolder(const std::string &subPath) const;
    // Copies the published language folder into the store, as a completed earlier download left it.
    std::filesystem::path seedLanguageFolder(const std::string &subPath) const;

    // Messages of one logger category, in order.
    std::vector<std::string> messages(const std::string &category) const;
    std::vector<std::string> messages(const std::string &category, AppLogger::Level level) const;
    // Fetched files, requests made so far (listings included) are forgotten.
    void forgetRequests();
    std::size_t requestsSinceForgotten() const { return hub.requestCount() - forgottenRequests_; }

    TemporaryDirectory home;
    ScopedEnvironment homeVariable{"HOME", home.path().string()};
    FakeModelHub hub{Repo::kokoroAne, "main"};
    LogCapture logs;

private:
    std::size_t forgottenRequests_ = 0;
};

} // namespace sonvale::testing
