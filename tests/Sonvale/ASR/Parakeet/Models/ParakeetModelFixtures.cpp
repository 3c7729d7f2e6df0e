/*
 * Builds the models, vocabularies and log queries the tests share, and swaps out two static hooks
 * of AsrModels for the lifetime of an object. A bundle is written once by `writeTinyModel` and
 * then copied, either into a fake hub or into a folder. Both hook classes keep the previous value
 * and put it back on destruction, so nested objects have to end in reverse order.
 */
#include "ParakeetModelFixtures.hpp"

#include "FakeModelHub.hpp"
#include "platform/ml/writer/ModelWriter.hpp"
#include "support/FileContents.hpp"

#include <algorithm>
#include <fstream>

namespace sonvale::testing {

namespace fs = std::filesystem;
using platform::ml::writer::DType;
using platform::ml::writer::ModelWriter;
using platform::ml::writer::ref;

// Multiplies a 1x4 input by four constants of 2, so {1, 2, 3, 4} would give {2, 4, 6, 8}.
void writeTinyModel(const fs::path &bundle) {
    ModelWriter()
        .input("x", DType::fp32, {1, 4})
        .constant("w", DType::fp32, {4}, std::vector<float>(4, 2.0f))
        .op("mul", {{"x", ref("x")}, {"y", ref("w")}}, {{"y", DType::fp32, {1, 4}}})
        .output("y")
        .write(bundle);
}

void publishModel(FakeModelHub &hub, const std::string &name, const fs::path &bundle) {
    // Files are added one by one under forward-slash paths, such as `name/weights/weight.bin`;
    // directories have no entry of their own.
    for (const auto &entry : fs::recursive_directory_iterator(bundle))
        if (entry.is_regular_file())
            hub.add(name + "/" + fs::relative(entry.path(), bundle).generic_string(), readFile(entry.path()).value());
}

void installModel(const fs::path &folder, const std::string &name, const fs::path &bundle) {
    fs::create_directories(folder);
    // Throws if a file of the bundle already exists at the target, so callers clear the folder
    // first.
    fs::copy(bundle, folder / name, fs::copy_options::recursive);
}

// A count of 2 gives ["▁t0","▁t1"], and 0 gives [].
std::string vocabularyArray(int count) {
    std::string json = "[";
    for (int id = 0; id < count; ++id)
        json += (id == 0 ? "\"\u2581t" : ",\"\u2581t") + std::to_string(id) + "\"";
    return json + "]";
}

void writeText(const fs::path &file, const std::string &text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::vector<std::string> asrModelsMessages(const LogCapture &logs, AppLogger::Level level) {
    std::vector<std::string> lines;
    for (const auto &entry : logs.entries())
        if (entry.category == "AsrModels" && entry.level == level)
            lines.push_back(entry.message);
    return lines;
}

bool anyStartsWith(const std::vector<std::string> &lines, const std::string &prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string &line) { return line.rfind(prefix, 0) == 0; });
}

RecordingHubLoader::RecordingHubLoader(AsrModels::HubLoader script) {
    // The previous loader is known only once `replaceHubLoader` returns, after the closure has
    // been made. The shared slot lets the closure reach it later.
    auto forward = std::make_shared<AsrModels::HubLoader>();
    previous_ = AsrModels::replaceHubLoader([this, script, forward](const AsrModels::HubLoadRequest &request) {
        {
            // The lock covers only the recording and is released before the loader runs. Recording
            // first means that a failing request is counted too.
            std::lock_guard lock(mutex_);
            calls_.push_back(
                {request.repo, request.fileName, request.directory, request.computeUnits, request.variant});
        }
        return script ? script(request) : (*forward)(request);
    });
    *forward = previous_;
}

// The installed closure holds `this`, so it has to be replaced before the object goes.
RecordingHubLoader::~RecordingHubLoader() {
    AsrModels::replaceHubLoader(std::move(previous_));
}

std::vector<RecordingHubLoader::Call> RecordingHubLoader::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

ScopedOperatingSystemVersion::ScopedOperatingSystemVersion(std::optional<AsrModels::OperatingSystemVersion> version)
    : previous_(AsrModels::replaceOperatingSystemVersionSource([version] { return version; })) {}

ScopedOperatingSystemVersion::~ScopedOperatingSystemVersion() {
    AsrModels::replaceOperatingSystemVersionSource(std::move(previous_));
}

} // namespace sonvale::testing
