/*
 * Builds small model repositories for download tests, either as a real loadable bundle on disk or
 * as maps from relative path to contents, the form in which filesBelow also returns a folder.
 */
#include "e2e/support/ModelRepositoryFixtures.hpp"

#include "Sonvale/ModelNames.hpp"
#include "platform/ml/writer/ModelWriter.hpp"
#include "support/FileContents.hpp"

namespace sonvale::testing {

void writeDoublingBundle(const std::filesystem::path &bundle) {
    using namespace platform::ml::writer;
    // The constant 2 is the second factor, so [1, 2, 3, 4] comes out as [2, 4, 6, 8].
    ModelWriter()
        .input("x", DType::fp32, {1, 4})
        .op("mul", {{"x", ref("x")}, {"y", f32(2.0F)}}, {{"y", DType::fp32, {1, 4}}})
        .output("y")
        .write(bundle);
}

std::map<std::string, std::string> filesBelow(const std::filesystem::path &folder) {
    std::map<std::string, std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), folder).generic_string()] = readFile(entry.path()).value();
    return files;
}

std::map<std::string, std::string> plainReleaseFiles(Repo repo, const std::optional<std::string> &variant) {
    std::map<std::string, std::string> files;
    const auto names =
        variant ? ModelNames::getRequiredModelNames(repo, *variant) : ModelNames::getRequiredModelNames(repo);
    // A bundle is a folder, so "A.mlmodelc" becomes "A.mlmodelc/coremldata.bin", while other names
    // stay plain files. The text includes the name, so contents differ between entries.
    for (const auto &name : names)
        files[name.ends_with(".mlmodelc") ? name + "/coremldata.bin" : name] = "release data of " + name;
    return files;
}

std::map<std::string, std::string> plainDiarizerFiles() {
    auto files = plainReleaseFiles(Repo::diarizer);
    files["config.json"] = "{}";
    return files;
}

} // namespace sonvale::testing
