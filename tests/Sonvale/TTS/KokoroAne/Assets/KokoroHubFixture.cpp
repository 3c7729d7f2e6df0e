#include "KokoroHubFixture.hpp"

#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Shared/Download/HFClient.hpp"
#include "kokoro-standins/KokoroStandInRepository.hpp"
#include "support/FileContents.hpp"

namespace sonvale::testing {

namespace fs = std::filesystem;

PublishedKokoro::PublishedKokoro() {
    kokorostandins::writeRepository(folder.path());
    // Keys are relative paths with forward slashes, such as "ANE/vocab.json", so they can serve
    // directly as remote paths on the hub.
    for (const auto &entry : fs::recursive_directory_iterator(folder.path()))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder.path()).generic_string()] = readFile(entry.path()).value();
}

const PublishedKokoro &publishedKokoro() {
    // Built on first use and kept until the program ends.
    static const PublishedKokoro published;
    return published;
}

KokoroHubTest::KokoroHubTest() {
    for (const auto &[path, content] : publishedKokoro().files)
        hub.add(path, content);
    ModelRegistry::setBaseURL(hub.baseURL());
    // Offline mode is process-wide, so it is set here whatever an earlier test left.
    HFClient::setOfflineMode(false);
}

KokoroHubTest::~KokoroHubTest() {
    ModelRegistry::clearBaseURL();
    HFClient::setOfflineMode(false);
}

fs::path KokoroHubTest::modelsRoot() const {
    return home / ".cache" / "sonvale" / "Models";
}

fs::path KokoroHubTest::languageFolder(const std::string &subPath) const {
    return modelsRoot() / "kokoro-models-coreml" / subPath;
}

fs::path KokoroHubTest::seedLanguageFolder(const std::string &subPath) const {
    const fs::path folder = languageFolder(subPath);
    fs::create_directories(folder);
    // Existing files are not overwritten but raise an error, so seed a folder once per test.
    fs::copy(publishedKokoro().folder / subPath, folder, fs::copy_options::recursive);
    return folder;
}

std::vector<std::string> KokoroHubTest::messages(const std::string &category) const {
    std::vector<std::string> found;
    for (const auto &entry : logs.entries())
        if (entry.category == category)
            found.push_back(entry.message);
    return found;
}

std::vector<std::string> KokoroHubTest::messages(const std::string &category, AppLogger::Level level) const {
    std::vector<std::string> found;
    for (const auto &entry : logs.entries())
        if (entry.category == category && entry.level == level)
            found.push_back(entry.message);
    return found;
}

void KokoroHubTest::forgetRequests() {
    // Reset first, then take the baseline, so that the difference starts at zero whatever the
    // reset does to the counter.
    hub.resetStatistics();
    forgottenRequests_ = hub.requestCount();
}

} // namespace sonvale::testing
