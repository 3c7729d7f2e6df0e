/*
 * Builds a small set of published files and offers it to StyleTTS2 tests through a loopback hub or
 * directly on disk. Tiny models are written once, read back and kept in a map by repository path;
 * publish serves entries of that map and seed copies them into a local folder. The fixture
 * redirects process-wide registry and client settings for its lifetime, so tests using it cannot
 * overlap within one process.
 */
#include "StyleTTS2HubFixture.hpp"

#include "Sonvale/ModelNames.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Shared/Download/HFClient.hpp"
#include "platform/ml/writer/ModelWriter.hpp"
#include "support/FileContents.hpp"

namespace sonvale::testing {

namespace fs = std::filesystem;

const std::string &styleTTS2HubFolder() {
    return *Repo(Repo::styletts2).subPath();
}

void writeTinyStyleTTS2Stage(const fs::path &bundle) {
    using namespace platform::ml::writer;
    ModelWriter model;
    model.input("x", DType::fp32, {1})
        .op("mul", {{"x", ref("x")}, {"y", f32(2)}}, {{"y", DType::fp32, {1}}})
        .output("y")
        .write(bundle);
}

const std::map<std::string, std::string> &publishedTinyStyleTTS2Files() {
    // Built on first use and kept until the program ends, so returned references stay valid and
    // later tests skip the model writing.
    static const std::map<std::string, std::string> files = [] {
        TemporaryDirectory folder;
        std::map<std::string, std::string> published;
        for (const auto &name : ModelNames::StyleTTS2::allModels())
            writeTinyStyleTTS2Stage(folder / styleTTS2HubFolder() / name);
        for (const auto &name : {ModelNames::G2P::encoderFile, ModelNames::G2P::decoderFile})
            writeTinyStyleTTS2Stage(folder / name);
        // Each model is written as a folder of files, so the walk is recursive and keys use
        // forward slashes on every platform. value() throws if a file cannot be read, rather than
        // publishing an empty one.
        for (const auto &entry : fs::recursive_directory_iterator(folder.path()))
            if (entry.is_regular_file())
                published[fs::relative(entry.path(), folder.path()).generic_string()] = readFile(entry.path()).value();
        published[std::string(ModelNames::G2P::vocabularyFile)] = "{}";
        published["us_lexicon_cache.json"] = R"({"lower": {"hello": ["h", "ə"]}, "caseSensitive": {}})";
        return published;
    }();
    return files;
}

StyleTTS2HubTest::StyleTTS2HubTest() {
    // The members are already constructed here, so HOME is redirected and the hub has its address.
    ModelRegistry::setBaseURL(hub.baseURL());
    // Requests for the Kokoro repository go to the StyleTTS2 path, which lets one hub answer for
    // both.
    ModelRegistry::setRepoOverrides({{Repo(Repo::kokoro).remotePath(), Repo(Repo::styletts2).remotePath()}});
    HFClient::setOfflineMode(false);
}

// Runs before the members are destroyed, so the global address is cleared while the hub still
// exists.
StyleTTS2HubTest::~StyleTTS2HubTest() {
    ModelRegistry::clearBaseURL();
    ModelRegistry::setRepoOverrides({});
    HFClient::setOfflineMode(false);
}

fs::path StyleTTS2HubTest::defaultRoot() const {
    return home / ".cache" / "sonvale" / "Models";
}

void StyleTTS2HubTest::publish(const std::vector<std::string> &prefixes) {
    for (const auto &[path, content] : publishedTinyStyleTTS2Files())
        for (const auto &prefix : prefixes)
            if (path.rfind(prefix, 0) == 0) {
                hub.add(path, content);
                // Stops at the first match, so a file that fits several prefixes is added once.
                break;
            }
}

void StyleTTS2HubTest::seed(const fs::path &root, const std::string &folder, const std::vector<std::string> &names) {
    const std::string stages = styleTTS2HubFolder() + "/";
    for (const auto &[hubPath, content] : publishedTinyStyleTTS2Files()) {
        // Local folders hold the stages directly, so the hub's stage folder is cut from the path;
        // files at the repository root keep theirs.
        const std::string path = hubPath.rfind(stages, 0) == 0 ? hubPath.substr(stages.size()) : hubPath;
        // A name selects a file of that name or whatever lies below a folder of that name. The
        // added slash keeps a longer name with the same beginning from matching.
        for (const auto &name : names)
            if (path == name || path.rfind(name + "/", 0) == 0) {
                const fs::path file = root / folder / path;
                fs::create_directories(file.parent_path());
                writeFile(file, content);
            }
    }
}

std::vector<std::string> StyleTTS2HubTest::messages(const std::string &category) const {
    std::vector<std::string> found;
    for (const auto &entry : logs.entries())
        if (entry.category == category)
            found.push_back(entry.message);
    return found;
}

} // namespace sonvale::testing
