#pragma once

#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/mil/MilTypes.hpp"
#include "platform/ml/runtime/Program.hpp"

#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>

namespace sonvale::platform::ml {

// The files of a compiled model folder: the program text, the optional metadata, and the weight files
// the program refers to (only inside the folder).
class ModelFolder {
public:
    // Throws `MLModelError` when the folder is missing, encrypted, of the older neural-network type or
    // has no program.
    explicit ModelFolder(std::filesystem::path folder);
    ~ModelFolder();

    const mil::MilProgram& program() const noexcept { return program_; }
    // The parsed metadata object (null when the folder has none).
    const nlohmann::json& metadata() const;
    // Loads BLOBFILE references relative to this folder.
    BlobLoader blobLoader();

    // The function to run: the requested one, else the metadata's default, else "main", else the first.
    const mil::MilFunction& selectFunction(const std::optional<std::string>& requested) const;
    // The description of a function: inputs, outputs and states from the program, names' order, texts
    // and creator metadata from the metadata file.
    MLModelDescription describe(const mil::MilFunction& function, const CompiledFunction& compiled) const;

private:
    struct Weights;

    std::filesystem::path folder_;
    mil::MilProgram program_;
    std::unique_ptr<nlohmann::json> metadata_;
    std::shared_ptr<Weights> weights_;
};

} // namespace sonvale::platform::ml
