#pragma once

#include "FakeModelHub.hpp"
#include "Sonvale/Catalogue/ScopedEnvironment.hpp"
#include "Sonvale/Download/DownloadTestSupport.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace sonvale::testing {

// A tiny loadable model standing in for one compiled stage: one float input, its double as output.
void writeTinyStyleTTS2Stage(const std::filesystem::path &bundle);

// The repository folder that holds the StyleTTS2 stages.
const std::string &styleTTS2HubFolder();

// Every default stage, every bucket stage, the three G2P files and the lexicon as the hub publishes them,
// by path from the repository root (the two repositories share one loopback hub).
const std::map<std::string, std::string> &publishedTinyStyleTTS2Files();

// A loopback hub serving the StyleTTS2 repository, with the Kokoro repository mapped onto the same hub;
// a temporary home whose synthesis cache starts empty, and the log lines written meanwhile.
class StyleTTS2HubTest : public ::testing::Test {
protected:
    StyleTTS2HubTest();
    ~StyleTTS2HubTest() override;

    // <home>/.cache/sonvale/Models
    std::filesystem::path defaultRoot() const;
    // Serves every published file whose hub path starts with one of the prefixes ("" for all).
    void publish(const std::vector<std::string> &prefixes = {""});
    // Copies published files (by their names in the local folder) into <root>/<folder>, as an earlier
    // download left them.
    void seed(const std::filesystem::path &root, const std::string &folder, const std::vector<std::string> &names);
    std::vector<std::string> messages(const std::string &category) const;

    TemporaryDirectory home;
    ScopedEnvironment homeVariable{"HOME", home.path().string()};
    FakeModelHub hub{Repo::styletts2, "main"};
    LogCapture logs;
    // Retries of failed transfers wait on a virtual clock.
    VirtualSleeper sleeper;
};

} // namespace sonvale::testing
