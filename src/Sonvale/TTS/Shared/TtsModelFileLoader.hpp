#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace sonvale::platform::ml {
class Model;
struct MLModelConfiguration;
enum class MLComputeUnits;
} // namespace sonvale::platform::ml

namespace sonvale {

// Opens one compiled model of a synthesis engine's repository folder. The engine keeps its own errors:
// a missing file and a load that fails or yields no model are reported through its callbacks, which throw.
class TtsModelFileLoader {
public:
    using ModelPointer = std::shared_ptr<const platform::ml::Model>;
    // Opens a compiled model folder with a configuration; the runtime's loader unless a test gives one.
    using Loader =
        std::function<ModelPointer(const std::filesystem::path &folder, const platform::ml::MLModelConfiguration &)>;

    struct Failures {
        // Throws the engine's error for a model file absent from the folder.
        std::function<void(const std::string &fileName)> missingFile;
        // Throws the engine's error for a model the runtime could not open, with the reason.
        std::function<void(const std::string &fileName, const std::string &reason)> corruptedModel;
    };

    // The runtime's loader, used when a store is given none.
    static ModelPointer runtimeLoad(const std::filesystem::path &folder,
                                    const platform::ml::MLModelConfiguration &configuration);

    // Loads `folder / fileName` with `units` through `loader` (the runtime's when empty).
    static ModelPointer load(const Loader &loader, const std::filesystem::path &folder, const std::string &fileName,
                             platform::ml::MLComputeUnits units, const Failures &failures);
};

} // namespace sonvale
