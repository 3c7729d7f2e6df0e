#pragma once

#include "platform/ml/package/ModelProto.hpp"

#include <filesystem>

namespace sonvale::platform::ml::package {

// An `.mlpackage` folder: `Manifest.json` names the root item, a protobuf `model.mlmodel` under `Data/`,
// with its `weights/` folder beside it.
class ModelPackage {
public:
    // Reads the manifest and the protobuf model file; throws `MLModelError` when either is missing or
    // malformed, or when the manifest points outside the package.
    explicit ModelPackage(const std::filesystem::path &folder);

    const ModelProto &modelProto() const noexcept { return modelProto_; }
    const std::filesystem::path &modelFile() const noexcept { return modelFile_; }

    // Writes the compiled form (`model.mil`, `weights/`, `metadata.json`, `coremldata.bin`) into
    // `destination`, which must not exist yet.
    void compile(const std::filesystem::path &destination) const;

private:
    std::filesystem::path folder_;
    std::filesystem::path modelFile_;
    ModelProto modelProto_;
};

// Compiles a package into "<name>.mlmodelc" inside a fresh folder under the system's temporary folder
// and returns its path.
std::filesystem::path compileToTemporaryFolder(const std::filesystem::path &package);

// Removes `compiled` (if still there) and, when it lies in a folder compileToTemporaryFolder() made,
// that folder once it is empty, so a compiled model moved elsewhere leaves nothing behind.
void removeTemporaryCompilation(const std::filesystem::path &compiled) noexcept;

} // namespace sonvale::platform::ml::package
